#!/usr/bin/python3
"""Greedy decoding of one 30-second window by a model file in the ggml format, computed in numpy
(float64) with the reference architecture of make_fixtures.py, for models of any published shape
(the speaking models that the benchmark tool writes).

Usage: speaking_reference.py MODEL AUDIO OUTPUT MAX_TOKENS PROMPT GUESS

AUDIO holds 16 kHz mono float32 samples (at most 30 s). PROMPT and GUESS are token ids separated
by commas (either may be empty). The window starts as the runtime starts one: start of previous
and the prompt tokens (when there are any), start of transcript, English and transcribe
(multilingual vocabularies), no timestamps. The guessed tokens are fed along in one pass; since
every row sees only the tokens before it, the greedy tokens are the guess as far as each row's
best token agrees with it, and the decoding goes on from the first row that disagrees, so the
result is greedy decoding whatever the guess. OUTPUT receives two lines: the greedy tokens
(without the end of text), then the no-speech probability, the average log probability (the end
of text counted) and the smallest gap between the chosen logit and the next best one.
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as reference  # noqa: E402

F32, F16 = reference.F32, reference.F16
BLOCK_BYTES = {reference.Q8_0: 34, reference.Q5_0: 22, reference.Q5_1: 24, reference.Q4_0: 18}
MOST_TENSOR_VALUES = 1 << 28


def read_model(path):
    """The hyperparameters, mel filters and weights (float64) of a model file."""
    with open(path, "rb") as f:
        data = f.read()
    if struct.unpack_from("<I", data, 0)[0] != 0x67676D6C:
        raise ValueError("not a ggml model file")
    names = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
             "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
    hparams = dict(zip(names, struct.unpack_from("<11i", data, 4)))
    offset = 48
    mels, bins = struct.unpack_from("<ii", data, offset)
    offset += 8
    filters = np.frombuffer(data, "<f4", mels * bins, offset).reshape(mels, bins)
    offset += 4 * mels * bins
    (count,) = struct.unpack_from("<i", data, offset)
    offset += 4
    for _ in range(count):
        (length,) = struct.unpack_from("<I", data, offset)
        offset += 4 + length
    weights = {}
    while offset < len(data):
        dims, name_length, kind = struct.unpack_from("<iii", data, offset)
        offset += 12
        extents = struct.unpack_from("<%di" % dims, data, offset)
        offset += 4 * dims
        name = data[offset:offset + name_length].decode()
        offset += name_length
        values = int(np.prod(extents))
        if values > MOST_TENSOR_VALUES:
            raise ValueError("tensor %s is too large" % name)
        size = {F32: 4 * values, F16: 2 * values}.get(kind)
        if size is None:
            size = values // 32 * BLOCK_BYTES[kind]
        flat = reference.dequantise(data[offset:offset + size], kind, values).astype(np.float64)
        offset += size
        shape = tuple(reversed(extents))
        if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
            shape = (values,)
        weights[name] = flat.reshape(shape)
    return hparams, filters, weights


def use_shape(width, heads, layers):
    """The reference functions read the model's shape from their module."""
    reference.WIDTH, reference.HEADS, reference.LAYERS = width, heads, layers


def ids(text):
    return [int(token) for token in text.split(",") if token]


def main():
    model, audio_path, output, max_tokens, prompt, guess = sys.argv[1:7]
    max_tokens, prompt, guess = int(max_tokens), ids(prompt), ids(guess)
    h, filters, w = read_model(model)
    samples = np.fromfile(audio_path, dtype="<f4")[:reference.WINDOW_SAMPLES]
    mel = reference.log_mel(samples, filters)
    use_shape(h["n_audio_state"], h["n_audio_head"], h["n_audio_layer"])
    audio = reference.encode(mel[:3000], w)

    s = reference.special_tokens(h["n_vocab"])
    initial = ([s["prev"]] + prompt if prompt else []) + [s["sot"]]
    sot_index = len(initial) - 1
    if s["multilingual"]:
        initial += [s["english"], s["transcribe"]]
    initial += [s["no_timestamps"]]

    use_shape(h["n_text_state"], h["n_text_head"], h["n_text_layer"])
    tokens, total, no_speech, gap, ended = [], 0.0, None, np.inf, False
    while not ended and len(tokens) < max_tokens:
        sequence = initial + tokens + guess[len(tokens):max_tokens]
        logits = reference.decode(sequence, audio, w)
        if no_speech is None:
            row = logits[sot_index]
            probs = np.exp(row - row.max())
            no_speech = probs[s["no_speech"]] / probs.sum()
        for position in range(len(initial) - 1 + len(tokens), len(sequence)):
            row = logits[position].copy()
            row[s["eot"] + 1:] = -np.inf
            logprobs = row - row.max() - np.log(np.exp(row - row.max()).sum())
            token = int(np.argmax(row))
            gap = min(gap, row[token] - np.partition(row, -2)[-2])
            total += logprobs[token]
            ended = token == s["eot"]
            if ended:
                break
            tokens.append(token)
            agrees = len(tokens) <= len(guess) and token == guess[len(tokens) - 1]
            if len(tokens) == max_tokens or not agrees:
                break  # the rows after this one saw another token
    with open(output, "w") as f:
        f.write(" ".join(map(str, tokens)) + "\n%.9g %.9g %.9g\n"
                % (no_speech, total / (len(tokens) + 1), gap))


if __name__ == "__main__":
    main()
