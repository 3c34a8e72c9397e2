#include "x_server.h"

#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tarvick::platform::x11::test {

namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : fd_(fd)
    {
    }
    ~UniqueFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    return { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes)
{
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            all[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes)
        all[name] = value;
    std::vector<std::string> list;
    for (const auto& [name, value] : all)
        list.push_back(name + "=" + value);
    return list;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Up to limit for fd to become readable; false on timeout.
bool Readable(int fd, milliseconds limit)
{
    pollfd entry { fd, POLLIN, 0 };
    return poll(&entry, 1, int(limit.count())) > 0;
}

} // namespace

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string candidate = list.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

DisplayEnvironment::DisplayEnvironment(const std::string& display)
{
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("SESSION_MANAGER");
}

void DropPendingCloseSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&set, signal);
    timespec none {};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
    bool captureStderr)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = Environment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(vars);
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    UniqueFd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The test process blocks the close signals and ignores SIGPIPE;
        // the child must not inherit that.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        dup2(out.write.Get(), 1);
        dup2(captureStderr ? err.write.Get() : devNull.Get(), 2);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    out_ = out.read.Release();
    if (captureStderr)
        err_ = err.read.Release();
}

ChildProcess::~ChildProcess()
{
    if (!status_) {
        Kill(SIGTERM);
        if (!Wait(milliseconds(3000))) {
            Kill(SIGKILL);
            Wait(milliseconds(3000));
        }
    }
    close(out_);
    if (err_ >= 0)
        close(err_);
}

void ChildProcess::Kill(int signal)
{
    if (!status_)
        kill(pid_, signal);
}

std::optional<std::string> ChildProcess::ReadLine(milliseconds limit)
{
    auto until = Clock::now() + limit;
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !Readable(out_, left))
            return std::nullopt;
        char buffer[256];
        ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending_.append(buffer, size_t(got));
    }
}

std::string ChildProcess::ReadStderr(milliseconds limit)
{
    std::string text;
    auto until = Clock::now() + limit;
    while (err_ >= 0) {
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !Readable(err_, left))
            break;
        char buffer[1024];
        ssize_t got = read(err_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    return text;
}

std::optional<int> ChildProcess::Wait(milliseconds limit)
{
    auto until = Clock::now() + limit;
    while (!status_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 || Clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return status_;
}

XServer::XServer(const std::vector<std::string>& screens)
{
    std::vector<std::string> argv { "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-wr", "-noreset" };
    for (size_t i = 0; i < screens.size(); ++i) {
        argv.insert(argv.end(), { "-screen", std::to_string(i), screens[i] });
    }
    Start(argv, {});
}

XServer::XServer(Nested, const std::string& screen)
{
    Start({ "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24" }, {});
    host_ = std::move(server_);
    std::string host = name_;
    Start({ "Xephyr", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-resizeable", "-screen", screen },
        { { "DISPLAY", host } });
}

void XServer::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    server_ = std::make_unique<ChildProcess>(argv, env);
    std::optional<std::string> number = server_->ReadLine(milliseconds(10000));
    if (!number || number->empty())
        throw std::runtime_error(argv[0] + " did not start");
    name_ = ":" + *number;
}

Reader::Reader(const std::string& display)
    : display_(XOpenDisplay(display.c_str()))
{
    if (!display_)
        throw std::runtime_error("cannot open " + display);
}

Reader::~Reader()
{
    XCloseDisplay(display_);
}

void Reader::Fill(Rgb colour, int x, int y, int width, int height)
{
    XGCValues values {};
    values.foreground = colour;
    values.subwindow_mode = IncludeInferiors;
    Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, GCForeground | GCSubwindowMode, &values);
    XFillRectangle(display_, root, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(display_, gc);
    XSync(display_, False);
}

// The screens under test are 24-bit TrueColor with the usual masks.
Rgb Reader::Pixel(int x, int y)
{
    Image image(XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap));
    return Rgb(XGetPixel(image.get(), 0, 0)) & 0xFFFFFF;
}

int Reader::Count(Rgb colour)
{
    int width = DisplayWidth(display_, DefaultScreen(display_));
    int height = DisplayHeight(display_, DefaultScreen(display_));
    Image image(XGetImage(display_, DefaultRootWindow(display_), 0, 0, unsigned(width), unsigned(height),
        AllPlanes, ZPixmap));
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            count += (Rgb(XGetPixel(image.get(), x, y)) & 0xFFFFFF) == colour;
    return count;
}

Window Reader::MapWindow(Rgb colour, int x, int y, int width, int height)
{
    XSetWindowAttributes attributes {};
    attributes.background_pixel = colour;
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask;
    Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window);
    // Painted once its first Expose is out.
    auto until = Clock::now() + milliseconds(5000);
    XEvent event;
    XSync(display_, False);
    while (!XCheckWindowEvent(display_, window, ExposureMask, &event)) {
        if (Clock::now() >= until)
            throw std::runtime_error("the test window was never exposed");
        std::this_thread::sleep_for(milliseconds(5));
        XSync(display_, False);
    }
    return window;
}

void Reader::SetRootBackground(const std::vector<Rgb>& pixels)
{
    int screen = DefaultScreen(display_);
    Window root = RootWindow(display_, screen);
    int width = DisplayWidth(display_, screen);
    int height = DisplayHeight(display_, screen);
    if (pixels.size() != size_t(width) * size_t(height))
        throw std::invalid_argument("a background of the wrong size");
    std::vector<uint32_t> data(pixels.begin(), pixels.end());
    Image image(XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
        reinterpret_cast<char*>(data.data()), unsigned(width), unsigned(height), 32, width * 4));
    if (!image)
        throw std::runtime_error("XCreateImage failed");
    image->byte_order = LSBFirst;
    Pixmap pixmap = XCreatePixmap(display_, root, unsigned(width), unsigned(height), 24);
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image.get(), 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(display_, gc);
    image->data = nullptr; // ours, in `data`
    XSetWindowBackgroundPixmap(display_, root, pixmap);
    XFreePixmap(display_, pixmap);
    XClearWindow(display_, root);
    XSync(display_, False);
}

std::vector<Rgb> Reader::Block(int x, int y, int width, int height)
{
    return Pixels(DefaultRootWindow(display_), x, y, width, height);
}

std::vector<Rgb> Reader::Pixels(Drawable drawable, int width, int height)
{
    return Pixels(drawable, 0, 0, width, height);
}

std::vector<Rgb> Reader::Pixels(Drawable drawable, int x, int y, int width, int height)
{
    XSync(display_, False);
    Image image(XGetImage(display_, drawable, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap));
    if (!image)
        throw std::runtime_error("XGetImage failed");
    std::vector<Rgb> pixels;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            pixels.push_back(Rgb(XGetPixel(image.get(), i, j)) & 0xFFFFFF);
    return pixels;
}

std::vector<Window> Reader::MappedWindows()
{
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> mapped;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return mapped;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state != IsUnmapped)
            mapped.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return mapped;
}

void Reader::WarpPointer(int x, int y)
{
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

} // namespace tarvick::platform::x11::test
