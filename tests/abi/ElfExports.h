// The names a Linux ELF file exports: defined, global or weak symbols of its dynamic
// symbol table, read from the file itself.
#pragma once

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plinth::test {

// Reads the whole file into memory, checks for the 64-bit ELF magic and class, then walks the
// section headers to each dynamic symbol table and looks its names up in the linked string table.
// A file that cannot be opened yields an empty image, so the first header read throws instead of
// answering an empty set.
inline std::set<std::string> elfExports(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The size is subtracted from, never added to, so a huge offset cannot wrap round: with 100
    // bytes and offset 90, 10 are left and a 64-byte header throws. Copying also avoids misaligned
    // access.
    auto read = [&](size_t offset, auto& out) {
        if (offset > image.size() || image.size() - offset < sizeof out)
            throw std::runtime_error("truncated ELF file " + file.string());
        std::memcpy(&out, image.data() + offset, sizeof out);
    };

    Elf64_Ehdr header;
    read(0, header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(file.string() + " is no 64-bit ELF file");

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        read(header.e_shoff + i * header.e_shentsize, sections[i]);

    std::set<std::string> names;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        // An entry size of 0 counts as no symbols, which avoids a division by zero.
        const size_t count = section.sh_entsize ? section.sh_size / section.sh_entsize : 0;
        for (size_t i = 0; i < count; ++i) {
            Elf64_Sym symbol;
            read(section.sh_offset + i * section.sh_entsize, symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK &&
                                                 binding != STB_GNU_UNIQUE))
                continue;
            if (symbol.st_name >= strings.sh_size)
                throw std::runtime_error("bad symbol name in " + file.string());
            const char* name = image.data() + strings.sh_offset + symbol.st_name;
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

} // namespace plinth::test
