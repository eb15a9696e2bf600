// Reads the few parts of an ELF file zm-host needs: section headers, .zm_version, DT_NEEDED.
#include "plugin_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>

#include "host_error.h"

namespace zm_host {

namespace {

// Reads selected facts from an ELF file without loading it. ElfReader fetches structures and text
// at absolute offsets and turns each failure into a HostError that names the file.
// read_plugin_file checks the header first, then collects the section headers, and finally looks
// sections up by name or type, since the later steps index by what the header check has bounded.
// runtime_library_needed works on the resulting list alone.
class ElfReader {
public:
    explicit ElfReader(const std::string& path) : m_path(path), m_file(path, std::ios::binary) {
        if (!m_file) {
            fail(std::strerror(errno));
        }
    }

    // The bytes are copied as they lie in the file, so T must be a plain structure in the host's
    // byte order.
    template <typename T>
    T read_at(uint64_t offset) {
        T value{};
        m_file.seekg(static_cast<std::streamoff>(offset));
        m_file.read(reinterpret_cast<char*>(&value), sizeof value);
        if (!m_file) {
            fail("it ends early");
        }
        return value;
    }

    // The text is allocated at full size before the read, so callers bound `size` first, as
    // table_of does.
    std::string read_text(uint64_t offset, uint64_t size) {
        std::string text(size, '\0');
        m_file.seekg(static_cast<std::streamoff>(offset));
        m_file.read(text.data(), static_cast<std::streamsize>(size));
        if (!m_file) {
            fail("it ends early");
        }
        return text;
    }

    [[noreturn]] void fail(const std::string& reason) const {
        throw HostError("cannot read " + m_path + ": " + reason);
    }

private:
    std::string m_path;
    std::ifstream m_file;
};

// Text from `offset` in a string table up to its NUL (or its end).
std::string table_text(const std::string& table, uint64_t offset) {
    // An offset past the table gives an empty text. Within it, c_str() ends even an unterminated
    // last entry.
    if (offset >= table.size()) {
        return "";
    }
    return std::string(table.c_str() + offset);
}

// The sections are few and small; files damaged past these limits are refused.
constexpr uint64_t most_sections = 4096;
constexpr uint64_t largest_table = 16 << 20;

}  // namespace

PluginFileFacts read_plugin_file(const std::string& path) {
    ElfReader file(path);
    const auto header = file.read_at<Elf64_Ehdr>(0);
    // The last test also refuses a file without sections, as 0 >= 0, so indexing `sections` by
    // e_shstrndx stays in range.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum > most_sections || header.e_shstrndx >= header.e_shnum) {
        file.fail("it is no 64-bit ELF file");
    }
    std::vector<Elf64_Shdr> sections;
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        sections.push_back(file.read_at<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
    }
    const auto table_of = [&](const Elf64_Shdr& section) {
        if (section.sh_size > largest_table) {
            file.fail("a section is larger than " + std::to_string(largest_table) + " bytes");
        }
        return file.read_text(section.sh_offset, section.sh_size);
    };
    const std::string names = table_of(sections[header.e_shstrndx]);

    PluginFileFacts facts;
    for (const Elf64_Shdr& section : sections) {
        const std::string name = table_text(names, section.sh_name);
        if (name == ".zm_version") {
            facts.version = table_text(table_of(section), 0);
        } else if (section.sh_type == SHT_DYNAMIC && section.sh_link < sections.size()) {
            // A dynamic section's sh_link is the index of its string table; the value of a
            // DT_NEEDED entry is an offset into that table.
            const std::string strings = table_of(sections[section.sh_link]);
            const std::string entries = table_of(section);
            // A trailing partial entry is left out: 40 bytes hold two 16-byte entries, and the
            // last 8 are ignored.
            for (size_t at = 0; at + sizeof(Elf64_Dyn) <= entries.size(); at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                // Copied out because the string's bytes need not be aligned for an Elf64_Dyn.
                std::memcpy(&entry, entries.data() + at, sizeof entry);
                if (entry.d_tag == DT_NEEDED) {
                    facts.needed.push_back(table_text(strings, entry.d_un.d_val));
                }
            }
        }
    }
    return facts;
}

std::string runtime_library_needed(const std::vector<std::string>& needed) {
    for (const std::string& library : needed) {
        // rfind from position 0 is a prefix test, so a name with a version suffix such as
        // "libhailort.so.4" matches too.
        if (library.rfind("libhailort.so", 0) == 0 || library.rfind("libhailort_sim.so", 0) == 0) {
            return library;
        }
    }
    return "";
}

}  // namespace zm_host
