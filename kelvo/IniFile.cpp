/*
 * Keeps an INI file in memory as sections of lines and writes it back by replacing the file. The
 * constructor reads the whole file and splits it into sections, storing each line's raw text and,
 * for key lines, the trimmed key. Lines before the first header go into a section without a
 * header. writeInteger changes or adds one key line. updateFile writes all sections into a
 * temporary file and renames it over the path, and it refuses when loading failed.
 */
#include <kelvo/IniFile.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvo {

namespace {

// Only space, tab and carriage return count as blanks: " a \t" gives "a", and an all-blank string
// gives "".
std::string trim(const std::string& Text)
{
    const char* blanks = " \t\r";
    auto first = Text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    auto last = Text.find_last_not_of(blanks);
    return Text.substr(first, last - first + 1);
}

// Example: "a b" is accepted, while " a" and "a=b" are not.
bool writableName(const std::string& Name)
{
    if (Name.empty()) {
        return false;
    }
    if (Name.find_first_of("[]=\r\n") != std::string::npos) {
        return false;
    }
    return trim(Name) == Name;
}

// Writes all of Data to Fd: 0, or the negative errno.
int writeAll(int Fd, const std::string& Data)
{
    size_t done = 0;
    while (done < Data.size()) {
        ssize_t n = ::write(Fd, Data.data() + done, Data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

CIniFile::CIniFile(const std::string& Path) : m_Path(Path)
{
    std::string content;
    int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is a normal start with no sections. Any other open failure is remembered,
        // so updateFile refuses to overwrite the file.
        if (errno != ENOENT) {
            m_LoadError = -errno;
        }
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            m_LoadError = -errno;
            break;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (m_LoadError != 0) {
        return;
    }
    std::istringstream in(content);
    Section* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        // Carriage returns before the line feed end the line, however many:
        // one kept would read as the line's end once the file is written.
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string text = trim(line);
        // A header's name is trimmed inside the brackets, so "[ Motor ]" is found as "Motor" and
        // written back as "[Motor]".
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            m_Sections.push_back(Section{trim(text.substr(1, text.size() - 2)), true, {}});
            current = &m_Sections.back();
            continue;
        }
        // Only a line before any header creates this section. It has no header, so section never
        // matches it.
        if (!current) {
            m_Sections.push_back(Section{std::string(), false, {}});
            current = &m_Sections.back();
        }
        auto eq = text.find('=');
        bool isComment = !text.empty() && (text.front() == ';' || text.front() == '#');
        // Key lines keep their raw text, so unchanged lines are written back exactly as read; for
        // example, "  speed = 5" gets the key "speed". A line starting with '=' and a comment line
        // holding '=' stay raw text.
        if (eq != std::string::npos && eq > 0 && !isComment) {
            current->lines.push_back(Line{trim(text.substr(0, eq)), line});
        } else {
            current->lines.push_back(Line{std::string(), line});
        }
    }
}

CIniFile::Section& CIniFile::section(const std::string& Name)
{
    for (auto& s : m_Sections) {
        if (s.hasHeader && s.name == Name) {
            return s;
        }
    }
    m_Sections.push_back(Section{Name, true, {}});
    return m_Sections.back();
}

int CIniFile::writeInteger(const std::string& SectionName, const std::string& Key, long long Value)
{
    if (!writableName(SectionName) || !writableName(Key)) {
        return -22;
    }
    Section& s = section(SectionName);
    std::string text = Key + "=" + std::to_string(Value);
    for (auto& line : s.lines) {
        // Only the first line with this key is replaced, and it takes the plain "Key=Value" form.
        // A later line with the same key keeps its old value.
        if (line.key == Key) {
            line.text = text;
            return 0;
        }
    }
    // New keys go after the section's last key, before trailing blank lines.
    auto pos = s.lines.end();
    // Example: with lines "a=1", "", "" the new key goes in at index 1. A trailing comment is not
    // blank, so the key goes after it.
    while (pos != s.lines.begin() && trim((pos - 1)->text).empty()) {
        --pos;
    }
    s.lines.insert(pos, Line{Key, text});
    return 0;
}

int CIniFile::updateFile()
{
    if (m_LoadError != 0) {
        return m_LoadError;
    }
    std::ostringstream out;
    for (const auto& s : m_Sections) {
        if (s.hasHeader) {
            out << '[' << s.name << "]\n";
        }
        for (const auto& line : s.lines) {
            out << line.text << '\n';
        }
    }

    static std::atomic<unsigned> counter{0};
    std::string tmpPath;
    int fd = -1;
    // The atomic counter gives distinct names to calls within this process. O_EXCL makes an
    // existing name fail with EEXIST, which moves on to the next name, for up to 100 tries.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpPath = m_Path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // A new file gets the usual mode (0666 less the umask).
        fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return -errno;
        }
    }
    if (fd < 0) {
        return -EEXIST;
    }
    int result = writeAll(fd, out.str());
    // A replaced file keeps its mode.
    struct stat st {};
    // When Path does not exist yet, stat fails and the temporary file keeps its creation mode.
    if (result == 0 && ::stat(m_Path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) {
        result = -errno;
    }
    // Flushed so the new content is on disk before it replaces Path.
    if (result == 0 && ::fsync(fd) != 0) {
        result = -errno;
    }
    if (::close(fd) != 0 && result == 0) {
        result = -errno;
    }
    if (result == 0 && ::rename(tmpPath.c_str(), m_Path.c_str()) != 0) {
        result = -errno;
    }
    // After a successful rename the temporary name no longer exists. On any failure it is removed,
    // and Path is left as it was.
    if (result != 0) {
        ::unlink(tmpPath.c_str());
    }
    return result;
}

} // namespace Kelvo
