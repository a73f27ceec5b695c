// The bytes of a sample file for the decoders: held in memory, or read from disk piece by piece.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace plinth::engine {

// Control thread or a loader worker; one decoder at a time reads it.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const noexcept = 0;
    // Copies `n` bytes at `offset` into `out`; false (out undefined) when they are not all there.
    virtual bool read(uint64_t offset, void* out, size_t n) noexcept = 0;
    // The bytes at `offset`, when the source holds them in memory; null otherwise.
    virtual const uint8_t* view(uint64_t offset, size_t n) const noexcept = 0;
};

// Borrows bytes the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) noexcept : bytes(data), length(data ? size : 0) {}
    uint64_t size() const noexcept override { return length; }
    bool read(uint64_t offset, void* out, size_t n) noexcept override
    {
        const uint8_t* p = view(offset, n);
        if (p != nullptr && n > 0)
            std::memcpy(out, p, n);
        return p != nullptr;
    }
    const uint8_t* view(uint64_t offset, size_t n) const noexcept override
    {
        return offset <= length && n <= length - offset ? bytes + offset : nullptr;
    }

private:
    const uint8_t* bytes;
    size_t length;
};

// An open file; its size is taken once, at open.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::filesystem::path& path) : in(path, std::ios::binary)
    {
        if (in && in.seekg(0, std::ios::end)) {
            const std::streamoff end = in.tellg();
            length = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
        in.clear();
    }
    bool isOpen() const noexcept { return in.is_open(); }
    uint64_t size() const noexcept override { return length; }
    bool read(uint64_t offset, void* out, size_t n) noexcept override
    {
        if (offset > length || n > length - offset)
            return false;
        in.clear();
        if (!in.seekg(static_cast<std::streamoff>(offset)))
            return false;
        return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
    }
    const uint8_t* view(uint64_t, size_t) const noexcept override { return nullptr; }

private:
    std::ifstream in;
    uint64_t length = 0;
};

} // namespace plinth::engine
