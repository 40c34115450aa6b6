/*
 * Recognises gzip and xz input by its first bytes and turns it into plain bytes piece by piece. A
 * caller sniffs the start until the answer is decided, makes the matching decoder and calls decode
 * repeatedly with the input it holds, passing `end` once no more will come. Both decoders keep the
 * library's stream state between calls and move the caller's input past what was taken; complete()
 * then tells a whole stream from a cut one.
 */
#include "decompress.hpp"

#include <cstdint>
#include <cstring>

#if defined(MORVEX_CLI_GZIP)
#include <zlib.h>
#endif
#if defined(MORVEX_CLI_XZ)
#include <lzma.h>
#endif

namespace morvex::cli {
namespace {

// Kept outside the library conditions, so a build lacking zlib or liblzma still recognises such
// input and can name it when makeDecoder gives nullptr.
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kXzMagic[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};

// 1: `data` starts with `magic`; 0: it cannot; -1: too short to tell.
template <std::size_t N>
int startsWith(const unsigned char* data, std::size_t size, const unsigned char (&magic)[N]) {
    // Only the bytes at hand are compared: a lone 0x1f matches the first gzip byte and gives -1,
    // while 0x1f 0x00 differs and gives 0.
    const std::size_t n = size < N ? size : N;
    if (std::memcmp(data, magic, n) != 0) return 0;
    return size >= N ? 1 : -1;
}

#if defined(MORVEX_CLI_GZIP)
// Glued gzip members, as gzip itself writes them for `cat a.gz b.gz`, are read as one stream.
// After a member, as for gzip -dc: zero bytes up to the end are padding and ignored; any other
// bytes that do not start a member are trailing garbage, skipped with a warning.
class GzipDecoder final : public Decoder {
public:
    // 15 asks for the largest window, 32 KiB, and adding 16 makes zlib expect a gzip wrapper. A
    // failure here is reported by decode.
    GzipDecoder() { m_ok = inflateInit2(&m_stream, 15 + 16) == Z_OK; }
    ~GzipDecoder() override { inflateEnd(&m_stream); }
    // zlib's state is owned through m_stream, so a copy would have it freed twice.
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    std::size_t decode(const unsigned char*& in, std::size_t& inSize, unsigned char* out,
                       std::size_t outSize, bool end, std::string& error) override {
        if (!m_ok) {
            error = "out of memory";
            return 0;
        }
        std::size_t produced = 0;
        while (produced < outSize) {
            if (m_state != State::Member && !nextMember(in, inSize, end)) break;
            // zlib counts in uInt, so larger buffers are handed over in pieces and the loop goes
            // round again for the rest.
            constexpr std::size_t kMost = UINT32_MAX;
            const auto given = static_cast<uInt>(inSize < kMost ? inSize : kMost);
            const auto room =
                static_cast<uInt>(outSize - produced < kMost ? outSize - produced : kMost);
            m_stream.next_in = const_cast<Bytef*>(in);
            m_stream.avail_in = given;
            m_stream.next_out = out + produced;
            m_stream.avail_out = room;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            in += given - m_stream.avail_in;
            inSize -= given - m_stream.avail_in;
            produced += room - m_stream.avail_out;
            if (result == Z_STREAM_END) {
                m_state = State::AfterMember;
            } else if (result == Z_BUF_ERROR) {
                break;  // no progress without more input
            } else if (result != Z_OK) {
                error = result == Z_MEM_ERROR ? "out of memory" : "corrupt gzip data";
                break;
            } else if (inSize == 0 && m_stream.avail_out > 0) {
                break;
            }
        }
        return produced;
    }

    bool complete() const override { return m_state != State::Member; }
    bool trailingGarbage() const override { return m_state == State::Garbage; }

private:
    // Zeros and Garbage do not lead back to Member: after a member, 00 00 1f 8b is padding and
    // then garbage, although a magic stands there.
    enum class State { Member, AfterMember, Zeros, Garbage };

    // Looks at what follows a member: true when another member starts there and is begun.
    bool nextMember(const unsigned char*& in, std::size_t& inSize, bool end) {
        if (m_state == State::AfterMember) {
            if (inSize >= 2 && in[0] == kGzipMagic[0] && in[1] == kGzipMagic[1]) {
                inflateReset(&m_stream);
                m_state = State::Member;
                return true;
            }
            // A lone 0x1f may be half a magic, so it is left untaken for the caller to offer again
            // with more bytes; with `end` set it counts as garbage.
            if (inSize == 0 || (inSize == 1 && in[0] == kGzipMagic[0] && !end)) return false;
            m_state = in[0] == 0 ? State::Zeros : State::Garbage;
        }
        if (m_state == State::Zeros) {
            while (inSize > 0 && in[0] == 0) {
                ++in;
                --inSize;
            }
            if (inSize > 0) m_state = State::Garbage;
        }
        if (m_state == State::Garbage) {
            in += inSize;
            inSize = 0;
        }
        return false;
    }

    z_stream m_stream{};
    bool m_ok = false;
    State m_state = State::Member;
};
#endif

#if defined(MORVEX_CLI_XZ)
class XzDecoder final : public Decoder {
public:
    XzDecoder() { m_ok = lzma_stream_decoder(&m_stream, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK; }
    ~XzDecoder() override { lzma_end(&m_stream); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    std::size_t decode(const unsigned char*& in, std::size_t& inSize, unsigned char* out,
                       std::size_t outSize, bool end, std::string& error) override {
        if (!m_ok) {
            error = "out of memory";
            return 0;
        }
        if (m_done) return 0;
        m_stream.next_in = in;
        m_stream.avail_in = inSize;
        m_stream.next_out = out;
        m_stream.avail_out = outSize;
        // Under LZMA_CONCATENATED another stream may follow, so liblzma reports LZMA_STREAM_END
        // only with LZMA_FINISH; the caller must call again with `end` set even when no input is
        // left.
        const lzma_ret result = lzma_code(&m_stream, end ? LZMA_FINISH : LZMA_RUN);
        const std::size_t taken = inSize - m_stream.avail_in;
        const std::size_t produced = outSize - m_stream.avail_out;
        in += taken;
        inSize -= taken;
        switch (result) {
            case LZMA_OK:
                break;
            case LZMA_STREAM_END:
                m_done = true;
                break;
            case LZMA_BUF_ERROR:
                break;  // no progress without more input
            case LZMA_MEM_ERROR:
                error = "out of memory";
                break;
            default:
                error = "corrupt xz data";
                break;
        }
        return produced;
    }

    // Stays false for a cut stream, which sets no error in decode; the caller has to ask here once
    // input and output have both run out.
    bool complete() const override { return m_done; }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ok = false;
    bool m_done = false;
};
#endif

}  // namespace

Compression sniffCompression(const unsigned char* data, std::size_t size, bool& undecided) {
    const int gzip = startsWith(data, size, kGzipMagic);
    const int xz = startsWith(data, size, kXzMagic);
    // The bytes fd 37 give 0 for gzip and -1 for xz, so None is returned but is not yet final.
    undecided = size == 0 || gzip < 0 || xz < 0;
    if (gzip > 0) return Compression::Gzip;
    if (xz > 0) return Compression::Xz;
    return Compression::None;
}

const char* compressionName(Compression compression) {
    // Anything but Gzip comes out as "xz", None included, so ask only after a match.
    return compression == Compression::Gzip ? "gzip" : "xz";
}

std::unique_ptr<Decoder> makeDecoder(Compression compression) {
#if defined(MORVEX_CLI_GZIP)
    if (compression == Compression::Gzip) return std::make_unique<GzipDecoder>();
#endif
#if defined(MORVEX_CLI_XZ)
    if (compression == Compression::Xz) return std::make_unique<XzDecoder>();
#endif
    (void)compression;
    return nullptr;
}

}  // namespace morvex::cli
