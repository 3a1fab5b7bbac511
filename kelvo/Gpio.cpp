/*
 * Routes GPIO line operations through one process-wide backend, held in a shared pointer guarded
 * by a mutex. The gpio_ functions fetch the current backend on each call and forward to it. The
 * sysfs backend turns each operation into opening and writing or reading one file below its root,
 * and it reports failures as negated error codes. A replaced backend stays alive while any caller
 * still holds its pointer.
 */
#include "kelvo/Gpio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvo {

namespace {

// Must run right after the failing system call, before anything else can change errno.
TErrCode osFailure()
{
    return -errnoToErrCode(errno);
}

// Opens the file, writes Text with one write call (retried only on EINTR) and closes it. A partial
// write counts as a failure with the negated EIO.
TErrCode writeFile(const std::string& Path, const std::string& Text)
{
    int fd = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return osFailure();
    ssize_t written;
    do {
        written = ::write(fd, Text.data(), Text.size());
    } while (written < 0 && errno == EINTR);
    TErrCode result = 0;
    if (written < 0)
        result = osFailure();
    else if (static_cast<size_t>(written) != Text.size())
        result = -errnoToErrCode(EIO);
    ::close(fd);
    return result;
}

std::mutex& backendMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<IGpioBackend>& currentBackend()
{
    // Initialised on the first call, which gpioBackend and setGpioBackend make while holding
    // backendMutex.
    static std::shared_ptr<IGpioBackend> backend = defaultGpioBackend();
    return backend;
}

} // namespace

CSysfsGpioBackend::CSysfsGpioBackend(std::string Root)
    : m_Root(std::move(Root))
{
}

// Returns a copy taken under the lock, so a concurrent setRoot cannot change the string while it
// is read.
std::string CSysfsGpioBackend::root() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Root;
}

void CSysfsGpioBackend::setRoot(std::string Root)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Root = std::move(Root);
}

std::string CSysfsGpioBackend::lineDir(unsigned Line) const
{
    return root() + "/gpio" + std::to_string(Line);
}

TErrCode CSysfsGpioBackend::exportLine(unsigned Line)
{
    struct stat st;
    // An existing gpioN directory means the line is already exported, so writing to export again
    // is skipped.
    if (::stat(lineDir(Line).c_str(), &st) == 0)
        return 0;
    return writeFile(root() + "/export", std::to_string(Line));
}

TErrCode CSysfsGpioBackend::connectLine(unsigned Line, ePinDirection Direction)
{
    TErrCode result = exportLine(Line);
    if (result < 0)
        return result;
    return writeFile(lineDir(Line) + "/direction", Direction == OUTPUT_PIN ? "out" : "in");
}

int CSysfsGpioBackend::readLine(unsigned Line)
{
    std::string path = lineDir(Line) + "/value";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return osFailure();
    char c = 0;
    ssize_t n;
    do {
        n = ::read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    // Only the first byte counts. "1\n" gives 1; an empty file or any other first byte gives the
    // negated EIO.
    int result;
    if (n < 0)
        result = osFailure();
    else if (n == 1 && (c == '0' || c == '1'))
        result = c - '0';
    else
        result = -errnoToErrCode(EIO);
    ::close(fd);
    return result;
}

TErrCode CSysfsGpioBackend::writeLine(unsigned Line, ePinValue Level)
{
    return writeFile(lineDir(Line) + "/value", Level == LOW ? "0" : "1");
}

TErrCode CSysfsGpioBackend::releaseLine(unsigned Line)
{
    return writeFile(root() + "/unexport", std::to_string(Line));
}

std::shared_ptr<CSysfsGpioBackend> defaultGpioBackend()
{
    // One instance serves the whole process, so restoring the default gets back the same object,
    // with any root set through setRoot.
    static const std::shared_ptr<CSysfsGpioBackend> backend = std::make_shared<CSysfsGpioBackend>();
    return backend;
}

std::shared_ptr<IGpioBackend> gpioBackend()
{
    std::lock_guard<std::mutex> lock(backendMutex());
    return currentBackend();
}

void setGpioBackend(std::shared_ptr<IGpioBackend> Backend)
{
    if (!Backend)
        Backend = defaultGpioBackend();
    std::lock_guard<std::mutex> lock(backendMutex());
    currentBackend().swap(Backend);
    // The previous backend is released after the lock, outside any callback.
}

int gpio_export(unsigned int Gpio)
{
    return gpioBackend()->exportLine(Gpio);
}

int gpio_unexport(unsigned int Gpio)
{
    return gpioBackend()->releaseLine(Gpio);
}

int gpio_set_dir(unsigned int Gpio, unsigned int Out)
{
    return gpioBackend()->connectLine(Gpio, Out ? OUTPUT_PIN : INPUT_PIN);
}

int gpio_set_value(unsigned int Gpio, unsigned int Value)
{
    return gpioBackend()->writeLine(Gpio, Value ? HIGH : LOW);
}

} // namespace Kelvo
