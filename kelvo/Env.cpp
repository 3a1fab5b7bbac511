/*
 * Expands ${NAME} references in text from the process environment and finds the directory of the
 * running executable. Expansion scans left to right and never re-scans substituted text;
 * references it cannot resolve are kept as written.
 */
#include <kelvo/Env.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace Kelvo {
namespace Env {

namespace {
std::once_flag g_InitOnce;

bool isNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
} // namespace

void initEnvironmentVars()
{
    // Values are read from the process environment at each substitution, so
    // there is nothing to cache; the call only has to be safe to repeat.
    std::call_once(g_InitOnce, [] {});
}

std::string substituteEnvironmentVars(const std::string& Text)
{
    std::string result;
    result.reserve(Text.size());
    std::string::size_type pos = 0;
    while (pos < Text.size()) {
        auto ref = Text.find("${", pos);
        if (ref == std::string::npos) {
            break;
        }
        result.append(Text, pos, ref - pos);
        auto nameStart = ref + 2;
        auto nameEnd = nameStart;
        // A name starts with a letter or underscore and continues with letters, digits and
        // underscores; "${1X}" has no name and is kept.
        if (nameEnd < Text.size() && isNameStart(Text[nameEnd])) {
            while (nameEnd < Text.size() && isNameChar(Text[nameEnd])) {
                ++nameEnd;
            }
        }
        const char* value = nullptr;
        // Only a name closed directly by '}' is looked up; "${A B}" and an unterminated "${A" are
        // kept as written.
        if (nameEnd > nameStart && nameEnd < Text.size() && Text[nameEnd] == '}') {
            value = std::getenv(Text.substr(nameStart, nameEnd - nameStart).c_str());
        }
        // A variable set to the empty string still yields a non-null value and is replaced by
        // nothing.
        if (value) {
            result.append(value);
            pos = nameEnd + 1;
        } else {
            // Not a reference to a set variable: keep the '$' and go on.
            result.push_back('$');
            // Resuming just past '$' copies "{NAME}" through on the next pass; for "x${NOPE}y"
            // with NOPE unset, the result is "x${NOPE}y".
            pos = ref + 1;
        }
    }
    result.append(Text, pos, std::string::npos);
    return result;
}

} // namespace Env

std::string getApplicationDirPath()
{
    std::string buffer(256, '\0');
    for (;;) {
        // readlink adds no terminator and truncates silently, so a result that fills the whole
        // buffer may be cut short.
        ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        if (buffer.size() >= 65536) {
            return std::string();
        }
        // The buffer doubles from 256 bytes up to 65,536; past that the path counts as unreadable
        // and the result is empty.
        buffer.resize(buffer.size() * 2);
    }
    auto slash = buffer.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    // "/usr/bin/tool" gives "/usr/bin", and a file directly under root gives "/".
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

} // namespace Kelvo
