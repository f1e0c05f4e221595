#!/usr/bin/python3
"""Reference figures, in numpy (float64), for a model file of any shape as WhisperRuntimeBenchmark
--write-model writes it: the language the decoder names after start of transcript, and the first
greedy tokens after a language token. The architecture is make_fixtures.py's, run at the file's
own width, heads and layers.

Usage: language_reference.py MODEL OUTPUT_FOLDER

Outputs:
  signal.f32          the test signal (16 kHz mono, little-endian float32)
  language.txt        line 1: the likeliest language token after start of transcript;
                      line 2: every language token's logit there, in token order
  greedy-<name>.txt   greedy tokens of one start sequence, then that sequence on a second line;
                      <name> is "de" (German, no prompt), "de-prompt" (German after the prompt
                      tokens 11 22 33) and "detected" (the language of language.txt)
"""
import os
import struct
import sys

# One BLAS thread: the products here are small, and on a busy machine idle BLAS threads spin.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as mf  # noqa: E402

GREEDY_TOKENS = 8
LANGUAGE_CODES = ["en", "zh", "de"]  # the first three in token order: German is the third
PROMPT = [11, 22, 33]


def read_model(path):
    """The hyperparameters, mel filters and weights (float64, numpy layout) of a ggml file."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0

    def ints(count):
        nonlocal at
        values = struct.unpack_from("<%di" % count, data, at)
        at += 4 * count
        return values

    assert ints(1)[0] == 0x67676D6C, "not a ggml model file"
    names = ["n_vocab", "audio_ctx", "audio_state", "audio_head", "audio_layer", "text_ctx",
             "text_state", "text_head", "text_layer", "mels", "ftype"]
    h = dict(zip(names, ints(11)))
    mels, bins = ints(2)
    filters = np.frombuffer(data, dtype="<f4", count=mels * bins, offset=at).reshape(mels, bins)
    at += 4 * mels * bins
    for _ in range(ints(1)[0]):
        length = ints(1)[0]  # a token: its length, then its bytes
        at += length
    weights = {}
    sizes = {mf.F32: 4, mf.F16: 2}
    blocks = {mf.Q8_0: 34, mf.Q5_0: 22, mf.Q5_1: 24, mf.Q4_0: 18}
    while at < len(data):
        dims, name_length, kind = ints(3)
        extents = ints(dims)
        name = data[at:at + name_length].decode()
        at += name_length
        count = int(np.prod(extents))
        size = count * sizes[kind] if kind in sizes else count // 32 * blocks[kind]
        values = mf.dequantise(data[at:at + size], kind, count).astype(np.float64)
        at += size
        shape = tuple(reversed(extents))
        if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
            shape = (count,)
        weights[name] = values.reshape(shape)
    return h, filters, weights


def use_shape(h):
    """make_fixtures computes at its module's width, heads and layers: set them to the file's."""
    assert h["audio_state"] == h["text_state"] and h["audio_head"] == h["text_head"]
    assert h["audio_layer"] == h["text_layer"], "the reference runs one layer count"
    mf.WIDTH, mf.HEADS, mf.LAYERS, mf.MELS = (h["audio_state"], h["audio_head"],
                                              h["audio_layer"], h["mels"])


def reuse_audio_projections(audio):
    """The cross-attention keys and values depend on the audio alone: each is computed once
    instead of at every decoding step (make_fixtures decodes the whole sequence each time)."""
    plain, kept = mf.dense, {}

    def dense(x, w, name):
        if x is not audio:
            return plain(x, w, name)
        if name not in kept:
            kept[name] = plain(x, w, name)
        return kept[name]

    mf.dense = dense


def greedy_after(initial, audio, w, eot):
    tokens = []
    for _ in range(GREEDY_TOKENS):
        row = mf.decode(initial + tokens, audio, w)[-1].copy()
        row[eot + 1:] = -np.inf  # only text tokens and the end of text are sampled
        token = int(np.argmax(row))
        if token == eot:
            break
        tokens.append(token)
    return tokens


def main():
    model, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    h, filters, w = read_model(model)
    use_shape(h)
    s = mf.special_tokens(h["n_vocab"])
    assert s["multilingual"], "the file must have the multilingual vocabulary"
    first_language = s["sot"] + 1
    language_count = s["transcribe"] - 1 - first_language  # up to the translate token

    rng = np.random.default_rng(75)
    t = np.arange(int(4.2 * mf.SAMPLE_RATE)) / mf.SAMPLE_RATE
    signal = (0.25 * np.sin(2 * np.pi * (300 + 90 * t) * t) * (0.7 + 0.3 * np.sin(2 * np.pi * 2 * t))
              + 0.02 * rng.normal(0, 1, t.size)).astype(np.float32)
    mf.save(os.path.join(out, "signal.f32"), signal)
    audio = mf.encode(mf.log_mel(signal, filters)[:3000], w)
    reuse_audio_projections(audio)

    languages = mf.decode([s["sot"]], audio, w)[0][first_language:first_language + language_count]
    detected = first_language + int(np.argmax(languages))
    with open(os.path.join(out, "language.txt"), "w") as f:
        f.write("%d\n%s\n" % (detected, " ".join("%.9g" % v for v in languages)))

    german = first_language + LANGUAGE_CODES.index("de")
    tail = [s["transcribe"], s["no_timestamps"]]
    starts = {
        "de": [s["sot"], german] + tail,
        "de-prompt": [s["prev"]] + PROMPT + [s["sot"], german] + tail,
        "detected": [s["sot"], detected] + tail,
    }
    for name, initial in starts.items():
        tokens = greedy_after(initial, audio, w, s["eot"])
        with open(os.path.join(out, "greedy-%s.txt" % name), "w") as f:
            f.write(" ".join(map(str, tokens)) + "\n" + " ".join(map(str, initial)) + "\n")
    with open(os.path.join(out, "done.txt"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
