/*
 * Reads a ggml Whisper model from memory or from a file into weight structures, and allocates
 * large weight buffers on huge pages. Reader walks the header fields in file order and only
 * records where each tensor's data lies. TensorTable then fetches tensors by name, checks shape
 * and finiteness, and either expands them to floats or keeps them in stored form. Problems found
 * in the model surface as WhisperError, so a caller receives a complete model or none.
 */
#include "WhisperModel.h"

#include "WhisperError.h"
#include "WhisperThreads.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Header fields and weights are copied straight into native values with no byte swapping.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");

namespace Whisper {

namespace {

constexpr uint32_t fileMagic = 0x67676d6c;
constexpr int64_t blockSize = 32;

// A tensor as it lies in the file, before dequantisation.
struct RawTensor
{
    int32_t type = 0;
    std::vector<int64_t> extents; // innermost first
    int64_t elements = 0;
    size_t offset = 0; // of its data in the file
    size_t bytes = 0;
};

// The bytes of a model file: an image in memory, or an open file read with pread, so that the
// weights are read straight into their own buffers and the file is never resident beside them.
class ModelBytes
{
public:
    // Keeps a view and no copy, so the memory must outlive this object.
    explicit ModelBytes(std::span<const unsigned char> memory)
        : memory(memory), total(memory.size())
    { }
    // The descriptor is borrowed: load opens and closes it, and it has to stay open while weights
    // are read.
    ModelBytes(int fd, size_t size) : fd(fd), total(size) { }

    size_t size() const { return total; }

    // Copies `count` bytes at `offset` (within size()) into `out`; safe from several threads.
    // Returns false when the file cannot be read or has become shorter.
    bool tryCopy(size_t offset, size_t count, unsigned char *out) const noexcept
    {
        // A negative descriptor marks the in-memory form.
        if (fd < 0) {
            std::memcpy(out, memory.data() + offset, count);
            return true;
        }
        while (count > 0) {
            // pread takes its own offset and leaves the shared file position alone, which is what
            // lets threads read at once. It may return fewer bytes than asked, hence the loop.
            const ssize_t got = ::pread(fd, out, count, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the end of the file came early.
            if (got <= 0)
                return false;
            out += got;
            offset += size_t(got);
            count -= size_t(got);
        }
        return true;
    }

    // The throwing form is for the calling thread. Parallel bodies use tryCopy and report failure
    // through a flag instead.
    void copy(size_t offset, size_t count, unsigned char *out) const
    {
        if (!tryCopy(offset, count, out))
            throw unreadable();
    }

    static WhisperError unreadable() { return WhisperError("cannot read the model file"); }

    // `count` bytes at `offset`, valid until the next call; file reads go through a window so
    // that the many small header fields cost few system calls.
    std::span<const unsigned char> view(size_t offset, size_t count)
    {
        if (fd < 0)
            return memory.subspan(offset, count);
        // Reloads unless the whole request lies in the window. With a window over bytes 0 to
        // 65535, a request for 8 bytes at 65530 would end at 65538, so a new window starts at
        // 65530.
        if (offset < windowStart || offset + count > windowStart + window.size()) {
            constexpr size_t windowBytes = size_t(1) << 16;
            // The window grows for requests above 64 KiB and shrinks near the end of the file. The
            // caller must already have checked that the request fits, as Reader::skip does.
            window.resize(std::min(std::max(count, windowBytes), total - offset));
            windowStart = offset;
            copy(offset, window.size(), window.data());
        }
        return {window.data() + (offset - windowStart), count};
    }

private:
    std::span<const unsigned char> memory;
    int fd = -1;
    size_t total = 0;
    std::vector<unsigned char> window;
    size_t windowStart = 0;
};

// Bounds-checked little-endian reading from the file.
class Reader
{
public:
    explicit Reader(ModelBytes &bytes) : bytes(bytes) { }

    bool atEnd() const { return offset == bytes.size(); }
    // skip never moves offset beyond the size, so this subtraction cannot wrap.
    size_t remaining() const { return bytes.size() - offset; }
    size_t position() const { return offset; }

    // The next `count` bytes, valid until the next call.
    std::span<const unsigned char> take(size_t count, const char *what)
    {
        const size_t start = skip(count, what);
        return bytes.view(start, count);
    }

    // Passes over `count` bytes and returns their offset.
    size_t skip(size_t count, const char *what)
    {
        // Comparing with the bytes left, rather than adding count to offset, avoids an overflow
        // when count is huge.
        if (count > remaining())
            throw WhisperError("model file is truncated: " + std::string(what) + " at byte "
                               + std::to_string(offset) + " needs " + std::to_string(count)
                               + " bytes, " + std::to_string(remaining()) + " left");
        const size_t start = offset;
        offset += count;
        return start;
    }

    template<typename T> T read(const char *what)
    {
        // Copied out because fields follow token and name bytes of any length and so may be
        // unaligned.
        T value;
        std::memcpy(&value, take(sizeof(T), what).data(), sizeof(T));
        return value;
    }

private:
    ModelBytes &bytes;
    size_t offset = 0;
};

using Type = WhisperTensorType;

int64_t bytesForType(int32_t type, int64_t elements, int64_t innermost)
{
    auto blocks = [&](int64_t blockBytes, const char *name) {
        // Blocks run along a row, so the innermost extent must divide by 32; the element count
        // then does too. A 384 × 10 q5_0 tensor takes 3840 / 32 · 22 = 2640 bytes.
        if (innermost % blockSize != 0)
            throw WhisperError(std::string("a ") + name
                               + " tensor's rows must be a multiple of 32 long");
        return elements / blockSize * blockBytes;
    };
    switch (Type(type)) {
    case Type::f32:
        return elements * 4;
    case Type::f16:
        return elements * 2;
    case Type::q8_0:
        return blocks(34, "q8_0");
    case Type::q5_0:
        return blocks(22, "q5_0");
    case Type::q5_1:
        return blocks(24, "q5_1");
    case Type::q4_0:
        return blocks(18, "q4_0");
    }
    // Reached for type numbers from the file that match none of the cases.
    throw WhisperError("unsupported tensor type " + std::to_string(type));
}

// Runs body(first, last) over row ranges, in parallel when there are threads.
void forRows(WhisperThreads *threads, size_t rows, size_t grain,
             const std::function<void(size_t, size_t)> &body)
{
    // Without a pool, the whole range runs as one call on the caller's thread.
    if (threads)
        threads->forRanges(rows, grain, body);
    else
        body(0, rows);
}

// Hands out the tensors of a file by name, checking each one's shape.
class TensorTable
{
public:
    // The byte source and the thread pool are held by reference and pointer, so both must outlive
    // the table.
    TensorTable(std::map<std::string, RawTensor> tensors, const ModelBytes &bytes,
                WhisperThreads *threads)
        : tensors(std::move(tensors)), bytes(bytes), threads(threads)
    { }

    // A tensor with the given extents (innermost first) as f32; unit extents are ignored, since
    // vectors are stored both plain and as one-column matrices.
    WeightBuffer take(const std::string &name, std::vector<int64_t> extents)
    {
        const RawTensor &tensor = find(name, extents);
        const Type type = Type(tensor.type);
        // The row length comes from the stored shape, not the requested one. A vector stored as
        // [1, 384] is read as 384 rows of one value and still fills the output in order.
        const int64_t columns = tensor.extents[0];
        const size_t rows = size_t(tensor.elements / columns);
        const size_t stride = WhisperKernels::rowBytes(type, columns);
        std::vector<unsigned char> raw(tensor.bytes);
        bytes.copy(tensor.offset, raw.size(), raw.data());
        WeightBuffer values(size_t(tensor.elements));
        // Workers only ever clear this flag, so their order does not matter. The exception is
        // thrown after the loop, on the calling thread.
        std::atomic<bool> finite {true};
        forRows(threads, rows, 64, [&](size_t r0, size_t r1) {
            for (size_t r = r0; r < r1; ++r) {
                float *out = values.data() + r * size_t(columns);
                WhisperKernels::dequantiseRow(type, raw.data() + r * stride, int(columns), out);
                for (int64_t c = 0; c < columns; ++c)
                    if (!std::isfinite(out[c]))
                        finite = false;
            }
        });
        if (!finite)
            throw notFinite(name);
        parameters += values.size();
        // Counts the expanded float size, whereas matrix counts the bytes as stored.
        stored += values.size() * sizeof(float);
        return values;
    }

    // A matrix kept in the file's form, read straight into its own buffer (no zero-filling, in
    // parallel): one row per index of the outermost extent.
    WhisperMatrix matrix(const std::string &name, std::vector<int64_t> extents)
    {
        const RawTensor &tensor = find(name, extents);
        WhisperMatrix result;
        result.type = Type(tensor.type);
        result.rows = int(extents.back());
        // All inner extents are flattened into one row: a first convolution of {3, 80, 384} gives
        // 384 rows of 240 columns.
        result.columns = int(tensor.elements / extents.back());
        result.rowBytes = WhisperKernels::rowBytes(result.type, result.columns);
        result.data.resize(tensor.bytes);
        std::atomic<bool> finite {true};
        // A separate flag lets a failed read be reported as such, ahead of any complaint about the
        // values.
        std::atomic<bool> read {true};
        forRows(threads, size_t(result.rows), 64, [&](size_t r0, size_t r1) {
            // Each range maps to its own bytes of the buffer, so parallel reads do not overlap.
            const size_t begin = r0 * result.rowBytes;
            const size_t length = (r1 - r0) * result.rowBytes;
            if (!bytes.tryCopy(tensor.offset + begin, length, result.data.data() + begin)) {
                read = false;
                return;
            }
            // Rows are packed with no gap, so a range of them can be checked as one long row.
            if (!WhisperKernels::finite(result.type, result.data.data() + begin,
                                        int64_t(r1 - r0) * result.columns))
                finite = false;
        });
        if (!read)
            throw ModelBytes::unreadable();
        if (!finite)
            throw notFinite(name);
        parameters += size_t(tensor.elements);
        stored += result.data.size();
        return result;
    }

    WhisperLinear linear(const std::string &prefix, int inputs, int outputs, bool withBias = true)
    {
        WhisperLinear result;
        result.inputs = inputs;
        result.outputs = outputs;
        // The extents are innermost first, so the matrix has one row of input weights per output.
        result.weight = matrix(prefix + ".weight", {inputs, outputs});
        // Without a bias the field stays empty, and the tensor is not looked up, so a file need
        // not hold it.
        if (withBias)
            result.bias = take(prefix + ".bias", {outputs});
        return result;
    }

    WhisperLayerNorm layerNorm(const std::string &prefix, int width)
    {
        return {take(prefix + ".weight", {width}), take(prefix + ".bias", {width})};
    }

    WhisperAttention attention(const std::string &prefix, int width)
    {
        // The key projection is the one without a bias.
        return {linear(prefix + ".query", width, width),
                linear(prefix + ".key", width, width, false),
                linear(prefix + ".value", width, width), linear(prefix + ".out", width, width)};
    }

    size_t parameters = 0;
    size_t stored = 0;

private:
    const RawTensor &find(const std::string &name, const std::vector<int64_t> &extents) const
    {
        // The returned reference points into the map, which stays unchanged after construction.
        const auto found = tensors.find(name);
        if (found == tensors.end())
            throw WhisperError("model file lacks the tensor \"" + name + "\"");
        const RawTensor &tensor = found->second;
        // Unit extents are dropped on both sides before comparing, while the message shows both
        // shapes in full.
        if (squeezed(tensor.extents) != squeezed(extents))
            throw WhisperError("tensor \"" + name + "\" has the shape " + describe(tensor.extents)
                               + ", expected " + describe(extents));
        return tensor;
    }

    static WhisperError notFinite(const std::string &name)
    {
        return WhisperError("tensor \"" + name + "\" holds a value that is not finite");
    }

    static std::vector<int64_t> squeezed(std::vector<int64_t> extents)
    {
        // Turns [1, 384] and [384, 1] alike into [384].
        std::erase(extents, 1);
        return extents;
    }

    static std::string describe(const std::vector<int64_t> &extents)
    {
        std::string text = "[";
        for (size_t i = 0; i < extents.size(); ++i)
            text += (i ? ", " : "") + std::to_string(extents[i]);
        return text + "]";
    }

    std::map<std::string, RawTensor> tensors;
    const ModelBytes &bytes;
    WhisperThreads *threads;
};

void check(bool condition, const std::string &message)
{
    if (!condition)
        throw WhisperError("invalid model file: " + message);
}

WhisperHyperParameters readHyperParameters(Reader &reader)
{
    WhisperHyperParameters h;
    // The list follows the order of the fields in the file; moving an entry would give values to
    // the wrong fields. ftype is read but not checked, since each tensor names its own type.
    for (int *field : {&h.nVocab, &h.nAudioCtx, &h.nAudioState, &h.nAudioHead, &h.nAudioLayer,
                       &h.nTextCtx, &h.nTextState, &h.nTextHead, &h.nTextLayer, &h.nMels, &h.ftype})
        *field = reader.read<int32_t>("hyper-parameters");
    // The bound also keeps later int products small: four times the largest width is 262144.
    constexpr int sane = 1 << 16;
    check(h.nVocab >= 51864 && h.nVocab <= 1 << 20,
          "vocabulary size " + std::to_string(h.nVocab) + " is not a Whisper vocabulary");
    // 30-second windows of 3000 mel frames become 1500 encoder positions.
    check(h.nAudioCtx == 1500, "audio context must be 1500, not " + std::to_string(h.nAudioCtx));
    for (auto [value, name] : {std::pair {h.nAudioState, "audio width"},
                               {h.nAudioHead, "audio heads"},
                               {h.nAudioLayer, "audio layers"},
                               {h.nTextCtx, "text context"},
                               {h.nTextState, "text width"},
                               {h.nTextHead, "text heads"},
                               {h.nTextLayer, "text layers"},
                               {h.nMels, "mel count"}})
        check(value > 0 && value <= sane,
              std::string(name) + " " + std::to_string(value) + " is out of range");
    // These come after the range checks, so the head counts are positive and the remainder cannot
    // divide by zero.
    check(h.nAudioState % h.nAudioHead == 0, "audio width is not a multiple of the head count");
    check(h.nTextState % h.nTextHead == 0, "text width is not a multiple of the head count");
    check(h.nTextCtx >= 8, "text context is too short");
    // Cross-attention maps the encoder output with the decoder's own width.
    check(h.nAudioState == h.nTextState, "audio and text widths differ");
    return h;
}

} // namespace

namespace {
constexpr size_t hugePage = size_t(2) << 20;
}

void *allocateWeights(size_t bytes)
{
    // Small blocks would gain nothing from a huge page. freeWeights picks its release function by
    // the same size test, so it must be given the byte count used here.
    if (bytes < hugePage)
        return ::operator new(bytes);
    // Rounded up so that the size is a multiple of the alignment, as aligned_alloc asks. A request
    // of 5 MiB reserves 6 MiB, of which the first 4 MiB get the huge-page hint.
    const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void *block = std::aligned_alloc(hugePage, rounded);
    if (!block)
        throw std::bad_alloc();
    // Only whole huge pages: a partly used one at the end would be resident in full. A hint: a
    // refusal costs only speed, so its status is not needed.
    (void)::madvise(block, bytes / hugePage * hugePage, MADV_HUGEPAGE);
    return block;
}

void freeWeights(void *block, size_t bytes)
{
    // Must mirror the test in allocateWeights, as memory from one allocator cannot go to the
    // other's release function.
    if (bytes < hugePage)
        ::operator delete(block);
    else
        std::free(block);
}

namespace {

// The mel filters, after the hyper-parameters.
void readMelFilters(Reader &reader, WhisperModel &model)
{
    const WhisperHyperParameters &h = model.hparams;
    model.melCount = reader.read<int32_t>("mel filter count");
    model.fftBins = reader.read<int32_t>("mel filter width");
    // Both counts are checked before they size the read below. The mel count has to equal a
    // hyper-parameter already known to be from 1 to 65536.
    check(model.melCount == h.nMels, "the mel filters do not match the mel count");
    check(model.fftBins == 201, "mel filters must cover 201 frequency bins");
    {
        const auto raw
            = reader.take(size_t(model.melCount) * size_t(model.fftBins) * 4, "mel filters");
        model.melFilters.resize(size_t(model.melCount) * size_t(model.fftBins));
        // The view lasts only until the next read, so the filters are copied out here.
        std::memcpy(model.melFilters.data(), raw.data(), raw.size());
    }
}

void readVocabulary(Reader &reader, WhisperModel &model)
{
    const WhisperHyperParameters &h = model.hparams;
    const auto tokenCount = reader.read<int32_t>("vocabulary size");
    // A file may list fewer tokens than the vocabulary size, but the embedding matrix must still
    // have a row for each of the nVocab entries.
    check(tokenCount >= 0 && tokenCount <= h.nVocab, "vocabulary holds too many tokens");
    model.vocabulary.reserve(size_t(tokenCount));
    for (int32_t i = 0; i < tokenCount; ++i) {
        // Read as unsigned, so a negative length turns into a huge one and fails the check. A
        // length of zero is accepted and gives an empty token.
        const auto length = reader.read<uint32_t>("token length");
        check(length <= 1024, "token " + std::to_string(i) + " is too long");
        const auto text = reader.take(length, "token");
        model.vocabulary.emplace_back(reinterpret_cast<const char *>(text.data()), text.size());
    }
}

// The tensors' headers, by name, up to the end of the file; their data is skipped.
std::map<std::string, RawTensor> readTensors(Reader &reader)
{
    std::map<std::string, RawTensor> tensors;
    while (!reader.atEnd()) {
        RawTensor tensor;
        // Each header holds the dimension count, name length and type, then the extents, innermost
        // first, and the name, with the data right after it.
        const auto dimensions = reader.read<int32_t>("tensor header");
        const auto nameLength = reader.read<int32_t>("tensor header");
        tensor.type = reader.read<int32_t>("tensor header");
        // At least one dimension is needed, because the innermost extent is used below to size the
        // data.
        check(dimensions >= 1 && dimensions <= 4,
              "tensor with " + std::to_string(dimensions) + " dimensions");
        check(nameLength >= 1 && nameLength <= 256, "tensor name length out of range");
        tensor.elements = 1;
        for (int32_t d = 0; d < dimensions; ++d) {
            const auto extent = reader.read<int32_t>("tensor extents");
            check(extent >= 1, "tensor extent " + std::to_string(extent));
            tensor.extents.push_back(extent);
            tensor.elements *= extent;
            check(tensor.elements <= (int64_t(1) << 36), "tensor too large");
        }
        const auto name = reader.take(size_t(nameLength), "tensor name");
        // Makes an own copy, since the view is overwritten by later reads.
        std::string key(reinterpret_cast<const char *>(name.data()), name.size());
        tensor.bytes = size_t(bytesForType(tensor.type, tensor.elements, tensor.extents[0]));
        // Skipping also proves that the data ends within the file, so the table can later read it
        // by offset without checking again.
        tensor.offset = reader.skip(tensor.bytes, ("data of tensor \"" + key + "\"").c_str());
        // emplace leaves an existing entry alone and reports it, so a repeated name is refused
        // rather than one tensor silently winning.
        check(tensors.emplace(key, std::move(tensor)).second, "tensor \"" + key + "\" repeats");
    }
    return tensors;
}

// The encoder's weights, taken from the table in file order of their checks.
void takeEncoder(TensorTable &table, WhisperModel &model)
{
    const WhisperHyperParameters &h = model.hparams;
    const int audio = h.nAudioState;
    // The kernel spans 3 positions, and each row holds its weights for every mel channel: 80 mels
    // make 240 inputs.
    model.conv1.inputs = h.nMels * 3;
    model.conv1.outputs = audio;
    model.conv1.weight = table.matrix("encoder.conv1.weight", {3, h.nMels, audio});
    model.conv1.bias = table.take("encoder.conv1.bias", {audio});
    model.conv2.inputs = audio * 3;
    model.conv2.outputs = audio;
    model.conv2.weight = table.matrix("encoder.conv2.weight", {3, audio, audio});
    model.conv2.bias = table.take("encoder.conv2.bias", {audio});
    model.encoderPositions = table.take("encoder.positional_embedding", {audio, h.nAudioCtx});
    for (int i = 0; i < h.nAudioLayer; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i);
        WhisperEncoderBlock block;
        block.attnLn = table.layerNorm(prefix + ".attn_ln", audio);
        block.attn = table.attention(prefix + ".attn", audio);
        block.mlpLn = table.layerNorm(prefix + ".mlp_ln", audio);
        // The feed-forward part widens by a factor of four and narrows back, so the two shapes
        // mirror each other.
        block.mlpUp = table.linear(prefix + ".mlp.0", audio, 4 * audio);
        block.mlpDown = table.linear(prefix + ".mlp.2", 4 * audio, audio);
        model.encoderBlocks.push_back(std::move(block));
    }
    model.encoderLn = table.layerNorm("encoder.ln_post", audio);
}

void takeDecoder(TensorTable &table, WhisperModel &model)
{
    const WhisperHyperParameters &h = model.hparams;
    const int text = h.nTextState;
    // One row per vocabulary entry, kept in stored form like the other matrices.
    model.tokenEmbedding = table.matrix("decoder.token_embedding.weight", {text, h.nVocab});
    model.decoderPositions = table.take("decoder.positional_embedding", {text, h.nTextCtx});
    for (int i = 0; i < h.nTextLayer; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i);
        WhisperDecoderBlock block;
        block.attnLn = table.layerNorm(prefix + ".attn_ln", text);
        block.attn = table.attention(prefix + ".attn", text);
        // Decoder blocks have a second attention, with its own norm, over the encoder's output;
        // its width equals the text width because readHyperParameters demands it.
        block.crossAttnLn = table.layerNorm(prefix + ".cross_attn_ln", text);
        block.crossAttn = table.attention(prefix + ".cross_attn", text);
        block.mlpLn = table.layerNorm(prefix + ".mlp_ln", text);
        block.mlpUp = table.linear(prefix + ".mlp.0", text, 4 * text);
        block.mlpDown = table.linear(prefix + ".mlp.2", 4 * text, text);
        model.decoderBlocks.push_back(std::move(block));
    }
    model.decoderLn = table.layerNorm("decoder.ln", text);
}

WhisperModel parseBytes(ModelBytes &bytes, WhisperThreads *threads)
{
    // The reading order is that of the file: magic, hyper-parameters, mel filters, vocabulary,
    // tensors. Each step begins where the last one stopped.
    Reader reader(bytes);
    const auto magic = reader.read<uint32_t>("magic");
    if (magic != fileMagic)
        throw WhisperError("not a Whisper model file in the ggml format (bad magic number)");

    WhisperModel model;
    model.hparams = readHyperParameters(reader);
    readMelFilters(reader, model);
    readVocabulary(reader, model);

    // All headers are read before any weights, so tensors may come in any order in the file. Ones
    // that no step asks for are left unread.
    TensorTable table(readTensors(reader), bytes, threads);
    takeEncoder(table, model);
    takeDecoder(table, model);
    model.parameterCount = table.parameters;
    model.storedBytes = table.stored;
    return model;
}

} // namespace

void preparePages(WhisperThreads &threads, void *block, size_t bytes)
{
    constexpr size_t page = 4096;
    auto *bytesOf = static_cast<unsigned char *>(block);
    // Writing to each page makes the system provide it now, spread over the threads. It overwrites
    // a byte per page, so it is meant for a block not yet filled. For 10000 bytes it covers 3
    // pages, the last write being at 8192.
    threads.forRanges((bytes + page - 1) / page, 64, [&](size_t p0, size_t p1) {
        for (size_t p = p0; p < p1; ++p)
            bytesOf[p * page] = 0;
    });
}

WhisperModel WhisperModel::parse(std::span<const unsigned char> bytes, WhisperThreads *threads)
{
    // The source lives only for this call, which suffices because every weight is copied into the
    // model.
    ModelBytes source(bytes);
    return parseBytes(source, threads);
}

WhisperModel WhisperModel::load(const std::string &path, WhisperThreads *threads)
{
    // O_NONBLOCK: a FIFO at the path would otherwise hold the open until a writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw WhisperError("cannot open model file " + path + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions below.
    struct Close
    {
        int fd;
        ~Close() { ::close(fd); }
    } close {fd};
    struct stat info
    { };
    // Checks the open descriptor rather than the path, so the answer concerns the very file that
    // will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw WhisperError("model file " + path + " is not a regular file");
    // Taken once. If the file shrinks afterwards, a read beyond its new end fails with an error.
    const size_t size = size_t(info.st_size);
    if (size == 0)
        throw WhisperError("model file " + path + " is empty");
    // A hint to read ahead; a refusal costs only speed.
    (void)::posix_fadvise(fd, 0, off_t(size), POSIX_FADV_SEQUENTIAL);
    try {
        ModelBytes source(fd, size);
        return parseBytes(source, threads);
    } catch (const WhisperError &error) {
        throw WhisperError(path + ": " + error.what());
    }
}

} // namespace Whisper
