#!/usr/bin/python3
"""Writes small random Whisper models in the ggml format and reference outputs computed in numpy
(float64) from the published architecture: log-mel of a test signal, encoder output, decoder
logits for a fixed token sequence and greedy token ids.

Usage: make_fixtures.py OUTPUT_FOLDER

Outputs (little-endian float32 arrays, row-major):
  signal.f32                  the test signal (16 kHz mono)
  mel.f32                     its log-mel, frames x mels (audio plus 30 s of silence)
  <model>.bin                 a model file
  <model>.encoder.f32         encoder output for the first window, 1500 x width
  <model>.logits.f32          decoder logits for every token of <model>.sequence.txt
  <model>.sequence.txt        the fixed token sequence
  <model>.greedy.txt          greedy tokens, then no-speech probability and average log prob
  manifest.txt                one line per model: name
"""
import math
import os
import struct
import sys

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
WINDOW_SAMPLES = 480000
F32, F16, Q4_0, Q5_0, Q5_1, Q8_0 = 0, 1, 2, 6, 7, 8

WIDTH, HEADS, LAYERS, TEXT_CTX, MELS = 32, 4, 2, 64, 80
PROMPT = [11, 22, 33]
SAMPLE_LENGTH = 10


# ---------------------------------------------------------------- model weights and file


def mel_filters(n_mels):
    """Triangular filters on the Slaney mel scale, area-normalised, over 201 bins."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        linear = f / (200.0 / 3)
        log = 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log, linear)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        linear = m * (200.0 / 3)
        log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log, linear)

    freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    filters = np.zeros((n_mels, len(freqs)))
    for m in range(n_mels):
        lower = (freqs - points[m]) / (points[m + 1] - points[m])
        upper = (points[m + 2] - freqs) / (points[m + 2] - points[m + 1])
        filters[m] = np.maximum(0, np.minimum(lower, upper)) * 2.0 / (points[m + 2] - points[m])
    return filters.astype(np.float32)


def random_weights(rng, n_vocab):
    w = {}

    def linear(name, n_in, n_out, bias=True):
        w[name + ".weight"] = rng.normal(0, 1 / math.sqrt(n_in), (n_out, n_in))
        if bias:
            w[name + ".bias"] = rng.normal(0, 0.1, n_out)

    def norm(name, n):
        w[name + ".weight"] = 1 + rng.normal(0, 0.1, n)
        w[name + ".bias"] = rng.normal(0, 0.1, n)

    def attention(name):
        linear(name + ".query", WIDTH, WIDTH)
        linear(name + ".key", WIDTH, WIDTH, bias=False)
        linear(name + ".value", WIDTH, WIDTH)
        linear(name + ".out", WIDTH, WIDTH)

    w["encoder.conv1.weight"] = rng.normal(0, 1 / math.sqrt(3 * MELS), (WIDTH, MELS, 3))
    w["encoder.conv1.bias"] = rng.normal(0, 0.1, WIDTH)
    w["encoder.conv2.weight"] = rng.normal(0, 1 / math.sqrt(3 * WIDTH), (WIDTH, WIDTH, 3))
    w["encoder.conv2.bias"] = rng.normal(0, 0.1, WIDTH)
    w["encoder.positional_embedding"] = rng.normal(0, 0.5, (1500, WIDTH))
    for i in range(LAYERS):
        p = "encoder.blocks.%d" % i
        norm(p + ".attn_ln", WIDTH)
        attention(p + ".attn")
        norm(p + ".mlp_ln", WIDTH)
        linear(p + ".mlp.0", WIDTH, 4 * WIDTH)
        linear(p + ".mlp.2", 4 * WIDTH, WIDTH)
    norm("encoder.ln_post", WIDTH)
    w["decoder.token_embedding.weight"] = rng.normal(0, 1, (n_vocab, WIDTH))
    w["decoder.positional_embedding"] = rng.normal(0, 2.0, (TEXT_CTX, WIDTH))
    for i in range(LAYERS):
        p = "decoder.blocks.%d" % i
        norm(p + ".attn_ln", WIDTH)
        attention(p + ".attn")
        norm(p + ".cross_attn_ln", WIDTH)
        attention(p + ".cross_attn")
        norm(p + ".mlp_ln", WIDTH)
        linear(p + ".mlp.0", WIDTH, 4 * WIDTH)
        linear(p + ".mlp.2", 4 * WIDTH, WIDTH)
    norm("decoder.ln", WIDTH)
    return w


def quantise(values, kind):
    """Packs float values (rows with a length that is a multiple of 32) into blocks of 32."""
    blocks = values.astype(np.float32).reshape(-1, 32)
    out = bytearray()
    for block in blocks:
        amax = float(np.abs(block).max())
        if kind == Q8_0:
            d = np.float16(amax / 127 if amax else 1.0)
            q = np.clip(np.round(block / np.float32(d)), -127, 127).astype(np.int8)
            out += d.tobytes() + q.tobytes()
            continue
        if kind == Q5_1:
            lo, hi = float(block.min()), float(block.max())
            d = np.float16((hi - lo) / 31 if hi > lo else 1.0)
            m = np.float16(lo)
            q = np.clip(np.round((block - np.float32(m)) / np.float32(d)), 0, 31).astype(np.uint32)
            head = d.tobytes() + m.tobytes()
        elif kind == Q5_0:
            d = np.float16(amax / 15 if amax else 1.0)
            q = np.clip(np.round(block / np.float32(d)) + 16, 0, 31).astype(np.uint32)
            head = d.tobytes()
        else:  # Q4_0
            d = np.float16(amax / 7 if amax else 1.0)
            q = np.clip(np.round(block / np.float32(d)) + 8, 0, 15).astype(np.uint32)
            head = d.tobytes()
        nibbles = ((q[:16] & 0xF) | ((q[16:] & 0xF) << 4)).astype(np.uint8)
        if kind == Q4_0:
            out += head + nibbles.tobytes()
        else:
            high = int(sum(int((q[j] >> 4) & 1) << j for j in range(32)))
            out += head + struct.pack("<I", high) + nibbles.tobytes()
    return bytes(out)


def dequantise(data, kind, count):
    """Reads blocks back as the runtime must: float32 arithmetic on the stored fields."""
    raw = np.frombuffer(data, dtype=np.uint8)
    if kind == F32:
        return np.frombuffer(data, dtype="<f4").copy()
    if kind == F16:
        return np.frombuffer(data, dtype="<f2").astype(np.float32)
    size = {Q8_0: 34, Q5_0: 22, Q5_1: 24, Q4_0: 18}[kind]
    blocks = raw.reshape(-1, size)
    d = blocks[:, 0:2].copy().view("<f2").astype(np.float32)
    if kind == Q8_0:
        q = blocks[:, 2:].view(np.int8).astype(np.float32)
        return (q * d).reshape(count)
    if kind == Q5_1:
        m = blocks[:, 2:4].copy().view("<f2").astype(np.float32)
        high, low = blocks[:, 4:8], blocks[:, 8:24]
    elif kind == Q5_0:
        high, low = blocks[:, 2:6], blocks[:, 6:22]
    else:
        low = blocks[:, 2:18]
    q = np.concatenate([low & 0xF, low >> 4], axis=1).astype(np.int32)
    if kind == Q4_0:
        return ((q - 8).astype(np.float32) * d).reshape(count)
    bits = high.copy().view("<u4").astype(np.int64)
    fifth = (bits >> np.arange(32)) & 1
    q = q | (fifth.astype(np.int32) << 4)
    if kind == Q5_0:
        return ((q - 16).astype(np.float32) * d).reshape(count)
    return (q.astype(np.float32) * d + m).reshape(count)


def tensor_type(name, values, model_type):
    if values.ndim == 1 or "positional_embedding" in name:
        return F32
    if "conv" in name:
        return F16
    if model_type in (Q4_0, Q5_0, Q5_1, Q8_0) and values.shape[-1] % 32 != 0:
        return F16
    return model_type


def write_model(path, weights, model_type, n_vocab, vocabulary, filters):
    """Writes the file and returns the weights as the runtime will hold them (float32)."""
    loaded = {}
    with open(path, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        f.write(struct.pack("<11i", n_vocab, 1500, WIDTH, HEADS, LAYERS, TEXT_CTX, WIDTH, HEADS,
                            LAYERS, MELS, model_type))
        f.write(struct.pack("<ii", MELS, N_FFT // 2 + 1))
        f.write(filters.astype("<f4").tobytes())
        f.write(struct.pack("<i", len(vocabulary)))
        for token in vocabulary:
            f.write(struct.pack("<I", len(token)) + token)
        for name, values in weights.items():
            stored = values
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                stored = values.reshape(-1, 1)  # as the hub's files keep them
            kind = tensor_type(name, stored, model_type)
            extents = list(reversed(stored.shape))
            flat = stored.astype(np.float32).reshape(-1)
            if kind == F32:
                data = flat.astype("<f4").tobytes()
            elif kind == F16:
                data = flat.astype("<f2").tobytes()
            else:
                data = quantise(flat, kind)
            encoded = name.encode()
            f.write(struct.pack("<iii", len(extents), len(encoded), kind))
            f.write(struct.pack("<%di" % len(extents), *extents))
            f.write(encoded + data)
            loaded[name] = dequantise(data, kind, flat.size).astype(np.float64).reshape(values.shape)
    return loaded


# ---------------------------------------------------------------- reference computations


def log_mel(samples, filters):
    x = np.concatenate([samples.astype(np.float64), np.zeros(WINDOW_SAMPLES)])
    padded = np.pad(x, N_FFT // 2, mode="reflect")
    count = 1 + (len(padded) - N_FFT) // HOP
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    index = np.arange(N_FFT)[None, :] + HOP * np.arange(count)[:, None]
    power = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
    mel = power[:-1] @ filters.astype(np.float64).T
    log = np.log10(np.maximum(mel, 1e-10))
    log = np.maximum(log, log.max() - 8.0)
    return (log + 4.0) / 4.0  # frames x mels


ERF = np.vectorize(math.erf)


def gelu(x):
    return 0.5 * x * (1 + ERF(x / math.sqrt(2)))


def layer_norm(x, w, name):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w[name + ".weight"] + w[name + ".bias"]


def dense(x, w, name):
    y = x @ w[name + ".weight"].T
    if name + ".bias" in w:
        y = y + w[name + ".bias"]
    return y


def multi_head(x, source, w, name, causal):
    q = dense(x, w, name + ".query")
    k = dense(source, w, name + ".key")
    v = dense(source, w, name + ".value")
    head = WIDTH // HEADS
    out = np.zeros_like(q)
    for h in range(HEADS):
        cols = slice(h * head, (h + 1) * head)
        scores = (q[:, cols] * head ** -0.25) @ (k[:, cols] * head ** -0.25).T
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        out[:, cols] = (scores / scores.sum(-1, keepdims=True)) @ v[:, cols]
    return dense(out, w, name + ".out")


def conv(x, weight, bias, stride):
    """1-D convolution over time, kernel 3, padding 1; x is time x channels."""
    padded = np.concatenate([np.zeros((1, x.shape[1])), x, np.zeros((1, x.shape[1]))])
    steps = (x.shape[0] + 2 - 3) // stride + 1
    out = np.tile(bias, (steps, 1))
    for tap in range(3):
        out += padded[tap:tap + stride * steps:stride][:steps] @ weight[:, :, tap].T
    return out


def encode(mel_window, w):
    x = gelu(conv(mel_window, w["encoder.conv1.weight"], w["encoder.conv1.bias"], 1))
    x = gelu(conv(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], 2))
    x = x + w["encoder.positional_embedding"]
    for i in range(LAYERS):
        p = "encoder.blocks.%d" % i
        x = x + multi_head(layer_norm(x, w, p + ".attn_ln"), layer_norm(x, w, p + ".attn_ln"), w,
                           p + ".attn", False)
        x = x + dense(gelu(dense(layer_norm(x, w, p + ".mlp_ln"), w, p + ".mlp.0")), w, p + ".mlp.2")
    return layer_norm(x, w, "encoder.ln_post")


def decode(tokens, audio, w):
    x = w["decoder.token_embedding.weight"][tokens] + w["decoder.positional_embedding"][:len(tokens)]
    for i in range(LAYERS):
        p = "decoder.blocks.%d" % i
        n = layer_norm(x, w, p + ".attn_ln")
        x = x + multi_head(n, n, w, p + ".attn", True)
        x = x + multi_head(layer_norm(x, w, p + ".cross_attn_ln"), audio, w, p + ".cross_attn", False)
        x = x + dense(gelu(dense(layer_norm(x, w, p + ".mlp_ln"), w, p + ".mlp.0")), w, p + ".mlp.2")
    return layer_norm(x, w, "decoder.ln") @ w["decoder.token_embedding.weight"].T


def special_tokens(n_vocab):
    multilingual = n_vocab >= 51865
    eot = 50257 if multilingual else 50256
    ts = n_vocab - 1501
    return dict(multilingual=multilingual, eot=eot, sot=eot + 1, english=eot + 2,
                transcribe=ts - 5, prev=ts - 3, no_speech=ts - 2, no_timestamps=ts - 1)


def greedy(audio, w, n_vocab):
    s = special_tokens(n_vocab)
    initial = [s["prev"]] + PROMPT + [s["sot"]]
    sot_index = len(initial) - 1
    if s["multilingual"]:
        initial += [s["english"], s["transcribe"]]
    initial += [s["no_timestamps"]]
    tokens, total = [], 0.0
    no_speech = None
    for _ in range(SAMPLE_LENGTH):
        logits = decode(initial + tokens, audio, w)
        if no_speech is None:
            row = logits[sot_index]
            probs = np.exp(row - row.max())
            no_speech = probs[s["no_speech"]] / probs.sum()
        row = logits[-1].copy()
        row[s["eot"] + 1:] = -np.inf
        logprobs = row - row.max() - np.log(np.exp(row - row.max()).sum())
        token = int(np.argmax(row))
        total += logprobs[token]
        if token == s["eot"]:
            break
        tokens.append(token)
    return tokens, no_speech, total / (len(tokens) + 1)


# ---------------------------------------------------------------- main


def vocabulary_tokens(rng, count):
    tokens = [bytes([b]) for b in range(256)]
    known = set(tokens)
    words = [b" the", b" of", b"ing", b" and", b"er", b" x", b" equals", b" squared"]
    for word in words:
        if word not in known:
            tokens.append(word)
            known.add(word)
    while len(tokens) < count:
        token = bytes(rng.integers(97, 123, rng.integers(2, 7)).tolist())
        if token not in known:
            tokens.append(token)
            known.add(token)
    return tokens


def save(path, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20)
    t = np.arange(int(7.3 * SAMPLE_RATE)) / SAMPLE_RATE
    signal = (0.3 * np.sin(2 * np.pi * (220 + 180 * t) * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 1.5 * t))
              + 0.02 * rng.normal(0, 1, t.size)).astype(np.float32)
    save(os.path.join(out, "signal.f32"), signal)
    filters = mel_filters(MELS)
    mel = log_mel(signal, filters)
    save(os.path.join(out, "mel.f32"), mel)

    models = [("f32", F32, 51864), ("f16", F16, 51864), ("q8_0", Q8_0, 51864),
              ("q5_0", Q5_0, 51864), ("q5_1", Q5_1, 51864), ("q4_0", Q4_0, 51864),
              ("multilingual", F32, 51865)]
    names = []
    for name, kind, n_vocab in models:
        weights = random_weights(rng, n_vocab)
        vocabulary = vocabulary_tokens(rng, special_tokens(n_vocab)["eot"])
        loaded = write_model(os.path.join(out, name + ".bin"), weights, kind, n_vocab, vocabulary,
                             filters)
        audio = encode(mel[:3000], loaded)
        save(os.path.join(out, name + ".encoder.f32"), audio)
        s = special_tokens(n_vocab)
        sequence = [s["sot"], s["no_timestamps"], 100, 2000, 50000, 7, 345, 12]
        save(os.path.join(out, name + ".logits.f32"), decode(sequence, audio, loaded))
        with open(os.path.join(out, name + ".sequence.txt"), "w") as f:
            f.write(" ".join(map(str, sequence)) + "\n")
        tokens, no_speech, average = greedy(audio, loaded, n_vocab)
        with open(os.path.join(out, name + ".greedy.txt"), "w") as f:
            f.write(" ".join(map(str, tokens)) + "\n%.9g %.9g\n" % (no_speech, average))
        names.append(name)
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
