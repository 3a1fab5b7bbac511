// UTF-8 text with code-point aware length and cuts.
//
// The bytes are kept as given; nothing is validated on construction.
// Decoding is lenient and never reads past the end: a lead byte with k
// leading one bits starts a sequence of k bytes whose value is the lead's
// low 7-k bits followed by six bits of each continuation byte. A lead byte
// whose sequence runs past the end (or is broken by a byte that is not a
// continuation byte), a stray continuation byte and the bytes 0xFE/0xFF each
// count as one code point of one byte with the byte's own value. So does the
// lead byte of a sequence that no valid UTF-8 text holds: an overlong form
// (such as C0 AF for "/"), a surrogate (U+D800..U+DFFF) or a value above
// U+10FFFF; its continuation bytes then count as stray ones. Invalid input
// therefore never decodes to a code point that its bytes do not spell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

namespace Kelvo
{

class utf8_string
{
public:
    using char_t = char32_t;

    utf8_string() = default;
    utf8_string(const utf8_string&) = default;
    utf8_string(utf8_string&&) noexcept = default;
    utf8_string& operator=(const utf8_string&) = default;
    utf8_string& operator=(utf8_string&&) noexcept = default;

    utf8_string(const char* bytes, std::size_t count)
        : m_Bytes(bytes == nullptr ? std::string() : std::string(bytes, count))
    {
    }

    // Convenience for zero-terminated texts; a null pointer is the empty text.
    utf8_string(const char* text) // NOLINT(google-explicit-constructor)
        : m_Bytes(text == nullptr ? "" : text)
    {
    }

    // Decodes one code point at p, where avail bytes remain (avail > 0).
    // Returns the number of bytes it occupies (at least 1, at most avail).
    static std::size_t decode(const char* p, std::size_t avail, char_t& cp)
    {
        const auto lead = static_cast<unsigned char>(p[0]);
        std::size_t k = 0;
        while (k < 8 && (lead & (0x80u >> k)) != 0)
            ++k;
        if (k == 0 || k == 1 || k > 6 || k > avail)
        {
            cp = lead;
            return 1;
        }
        char_t value = lead & ((1u << (7 - k)) - 1u);
        for (std::size_t i = 1; i < k; ++i)
        {
            const auto b = static_cast<unsigned char>(p[i]);
            if ((b & 0xC0u) != 0x80u)
            {
                cp = lead;
                return 1;
            }
            value = (value << 6) | (b & 0x3Fu);
        }
        // The smallest value that needs k bytes; five and six bytes are
        // beyond U+10FFFF anyway.
        static constexpr char_t Shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (k > 4 || value < Shortest[k] || value > 0x10FFFFu || (value >= 0xD800u && value <= 0xDFFFu))
        {
            cp = lead;
            return 1;
        }
        cp = value;
        return k;
    }

    // Number of code points.
    std::size_t length() const
    {
        std::size_t count = 0;
        for (std::size_t pos = 0; pos < m_Bytes.size(); ++count)
            pos += step(pos);
        return count;
    }

    // Number of bytes.
    std::size_t size() const { return m_Bytes.size(); }
    bool empty() const { return m_Bytes.empty(); }
    const char* data() const { return m_Bytes.data(); }
    const std::string& bytes() const { return m_Bytes; }

    utf8_string& append(const utf8_string& other)
    {
        m_Bytes.append(other.m_Bytes);
        return *this;
    }

    utf8_string& append(const char* text)
    {
        if (text != nullptr)
            m_Bytes.append(text);
        return *this;
    }

    utf8_string& append(const char* bytes, std::size_t count)
    {
        if (bytes != nullptr)
            m_Bytes.append(bytes, count);
        return *this;
    }

    utf8_string& operator+=(const utf8_string& other) { return append(other); }

    // Inserts other at a byte position; throws std::out_of_range past the end.
    utf8_string& raw_insert(std::size_t bytePos, const utf8_string& other)
    {
        m_Bytes.insert(bytePos, other.m_Bytes);
        return *this;
    }

    // The text made of byteCount bytes from bytePos (clipped at the end);
    // throws std::out_of_range when bytePos lies past the end.
    utf8_string raw_substr(std::size_t bytePos, std::size_t byteCount = std::string::npos) const
    {
        utf8_string result;
        result.m_Bytes = m_Bytes.substr(bytePos, byteCount);
        return result;
    }

    // Byte offset at which code point cpIndex starts; size() past the end.
    std::size_t get_num_bytes_from_start(std::size_t cpIndex) const { return get_num_bytes(0, cpIndex); }

    // Bytes occupied by cpCount code points from bytePos (clipped at the end).
    std::size_t get_num_bytes(std::size_t bytePos, std::size_t cpCount) const
    {
        std::size_t pos = bytePos;
        for (std::size_t i = 0; i < cpCount && pos < m_Bytes.size(); ++i)
            pos += step(pos);
        return pos > bytePos ? pos - bytePos : 0;
    }

    friend bool operator==(const utf8_string& a, const utf8_string& b) { return a.m_Bytes == b.m_Bytes; }
    friend bool operator!=(const utf8_string& a, const utf8_string& b) { return !(a == b); }

    // Shorter byte size first, equal sizes bytewise.
    friend bool operator<(const utf8_string& a, const utf8_string& b)
    {
        if (a.m_Bytes.size() != b.m_Bytes.size())
            return a.m_Bytes.size() < b.m_Bytes.size();
        return a.m_Bytes.size() != 0 && std::memcmp(a.m_Bytes.data(), b.m_Bytes.data(), a.m_Bytes.size()) < 0;
    }
    friend bool operator>(const utf8_string& a, const utf8_string& b) { return b < a; }
    friend bool operator<=(const utf8_string& a, const utf8_string& b) { return !(b < a); }
    friend bool operator>=(const utf8_string& a, const utf8_string& b) { return !(a < b); }

    friend std::ostream& operator<<(std::ostream& os, const utf8_string& s)
    {
        return os.write(s.m_Bytes.data(), static_cast<std::streamsize>(s.m_Bytes.size()));
    }

private:
    std::size_t step(std::size_t pos) const
    {
        char_t ignored;
        return decode(m_Bytes.data() + pos, m_Bytes.size() - pos, ignored);
    }

    std::string m_Bytes;
};

} // namespace Kelvo
