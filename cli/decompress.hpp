// Decoders for compressed input: gzip (zlib) and xz (liblzma), each built only when its library
// was found.
#ifndef MORVEX_CLI_DECOMPRESS_HPP
#define MORVEX_CLI_DECOMPRESS_HPP

#include <cstddef>
#include <memory>
#include <string>

namespace morvex::cli {

enum class Compression { None, Gzip, Xz };

// Which compression `data` starts with, by its magic bytes. Sets `undecided` when `data` is too
// short to tell and could still be the start of a magic.
Compression sniffCompression(const unsigned char* data, std::size_t size, bool& undecided);

// "gzip", "xz".
const char* compressionName(Compression compression);

class Decoder {
public:
    virtual ~Decoder() = default;

    // Decodes from `in` (`inSize` bytes, advanced past what was taken) into `out`; returns the
    // bytes written there, 0 when it needs more input. `end`: no input follows what is given.
    // On corrupt data sets `error` and still returns the bytes decoded before the fault, which
    // are good data.
    virtual std::size_t decode(const unsigned char*& in, std::size_t& inSize, unsigned char* out,
                               std::size_t outSize, bool end, std::string& error) = 0;

    // True when the data ended where a stream (or the last of several glued members) ends.
    virtual bool complete() const = 0;

    // True once bytes that start no stream followed a whole one (gzip: "trailing garbage"). They
    // are skipped, as gzip -dc skips them; zero bytes up to the end are padding, not garbage.
    virtual bool trailingGarbage() const { return false; }
};

// A decoder for `compression`, or nullptr when this build cannot read it.
std::unique_ptr<Decoder> makeDecoder(Compression compression);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_DECOMPRESS_HPP
