#pragma once
// One A/D input exposed as a value file (for example an IIO "in_voltageN_raw"
// or a hwmon input): every read opens the file and parses its text.
#include <kelvo/ErrorCodes.h>

#include <string>

namespace Kelvo {

class CLinuxPollingADC {
public:
    // The largest content read from a value file; longer content is refused.
    static constexpr size_t MAX_CONTENT_SIZE = 256;

    CLinuxPollingADC() = default;
    // Records the path; the file is not touched.
    explicit CLinuxPollingADC(std::string Path);

    // The current value, or NaN when the file cannot be read or does not hold
    // one number (tryRead gives the reason).
    float read() const;
    // Reads the current value into Value: 0, the negated error number of a
    // failed open or read, or -22 for content that is not one number and for
    // a path that is neither a regular file nor a character device (a FIFO,
    // a directory; logged with the path). Never waits: a device without data
    // at hand gives the negated EAGAIN. Value is left unchanged on failure.
    TErrCode tryRead(float& Value) const;

    const std::string& path() const { return m_Path; }

    // The value of a file's text: one decimal number, optionally surrounded
    // by white space; 0 or -22.
    static TErrCode parseValue(const std::string& Text, float& Value);

private:
    std::string m_Path;
};

} // namespace Kelvo
