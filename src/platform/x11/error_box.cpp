/*
 * Shows a message with an OK button in a window drawn with plain Xlib calls, and holds the caller
 * until it is dismissed. Show builds a BoxWindow, whose constructor wraps and measures the text,
 * creates and maps the window, then enters itself as the connection's boxEvents. Handle draws on
 * exposure and sets dismissed_ on a key, a click or a close request; the condition given to the
 * shell's RunUntil reads that flag. Leaving Show destroys the window and clears boxEvents.
 */
#include "platform/x11/monitors.h"
#include "platform/x11/x11_internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvick::platform::x11 {

namespace {

constexpr int Margin = 16;
constexpr int ButtonWidth = 72;
constexpr int ButtonHeight = 24;
constexpr size_t LineChars = 100;

// At spaces, no line longer than LineChars unless a word is.
std::vector<std::string> WrapText(std::string_view text)
{
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        std::string_view word = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The 1 is the joining space: 95 characters and a word of 4 make exactly 100 and stay
        // together, a word of 5 starts a new line. Lengths are in bytes. An empty line takes a
        // word of any length, so an overlong one is not split.
        if (!line.empty() && line.size() + 1 + word.size() > LineChars) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty())
            line += ' ';
        line += word;
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    // Empty text still yields one empty line, so the box keeps a row for it.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

Atom Intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

// One box on the screen, from its mapping to its end.
class BoxWindow final : public ScreenEvents {
public:
    BoxWindow(Connection::State& x, std::string_view caption, std::string_view text)
        : x_(x)
        , lines_(WrapText(text))
    {
        font_ = XLoadQueryFont(x_.display, "fixed");
        // Nothing else is held yet, which matters because the destructor does not run when the
        // constructor throws.
        if (!font_)
            throw std::runtime_error("the X server has no font for the error box");
        lineHeight_ = font_->ascent + font_->descent;
        int textWidth = 0;
        for (const std::string& line : lines_)
            textWidth = std::max(textWidth, XTextWidth(font_, line.data(), int(line.size())));
        // At least as wide as the button: text 40 pixels wide gives 72 + 32 = 104, text of 300
        // gives 332.
        width_ = std::max(textWidth, ButtonWidth) + 2 * Margin;
        // Margins above the text, between text and button, and below the button. Two lines of 13
        // pixels give 16 + 26 + 16 + 24 + 16 = 98.
        height_ = Margin + int(lines_.size()) * lineHeight_ + Margin + ButtonHeight + Margin;
        Create(caption);
        x_.boxEvents = this;
    }
    ~BoxWindow() override
    {
        // Cleared before anything is freed, so that the connection holds no pointer to a dying
        // box.
        x_.boxEvents = nullptr;
        XDestroyWindow(x_.display, window_);
        XFreeGC(x_.display, gc_);
        XFreeFont(x_.display, font_);
        // Xlib buffers requests; without the flush the window could stay on the screen until
        // something else sends them.
        XFlush(x_.display);
    }
    BoxWindow(const BoxWindow&) = delete;
    BoxWindow& operator=(const BoxWindow&) = delete;

    bool Dismissed() const { return dismissed_; }

    void Handle(const XEvent& event) override
    {
        if (event.xany.window != window_)
            return;
        switch (event.type) {
        case Expose:
            // The count tells how many Expose events still follow. Draw repaints everything, so
            // once at the last is enough.
            if (event.xexpose.count == 0)
                Draw();
            break;
        case KeyPress: {
            // Index 0 is the key without modifiers, so Shift or Caps Lock makes no difference.
            KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space)
                dismissed_ = true;
            break;
        }
        case ButtonRelease:
            // The place of the release decides: a press on the button that is dragged off it
            // before release leaves the box open.
            if (OnButton(event.xbutton.x, event.xbutton.y))
                dismissed_ = true;
            break;
        case ClientMessage:
            if (event.xclient.message_type == Intern(x_.display, "WM_PROTOCOLS")
                && Atom(event.xclient.data.l[0]) == Intern(x_.display, "WM_DELETE_WINDOW"))
                dismissed_ = true;
            break;
        default:
            break;
        }
    }
    void Settle() override { }

private:
    int ButtonX() const { return (width_ - ButtonWidth) / 2; }
    int ButtonY() const { return height_ - Margin - ButtonHeight; }
    bool OnButton(int x, int y) const
    {
        return x >= ButtonX() && x < ButtonX() + ButtonWidth && y >= ButtonY() && y < ButtonY() + ButtonHeight;
    }

    void Create(std::string_view caption)
    {
        Display* display = x_.display;
        unsigned long black = BlackPixel(display, x_.screen);
        unsigned long white = WhitePixel(display, x_.screen);
        // Centred on the primary monitor, where the user looks, and on the
        // screen even where it is wider than the monitor.
        Monitor monitor = PrimaryMonitor(display, x_.root, x_.screen);
        int left = monitor.origin.x + (monitor.size.width - width_) / 2;
        int top = monitor.origin.y + (monitor.size.height - height_) / 2;
        // The inner min keeps the right edge on the screen, the outer max then the left, which
        // wins when the box is wider than the screen. A box of 700 on a 600-wide monitor at 1320
        // of a 1920 screen would start at 1270 and is moved to 1220.
        left = std::max(0, std::min(left, DisplayWidth(display, x_.screen) - width_));
        top = std::max(0, std::min(top, DisplayHeight(display, x_.screen) - height_));
        XSetWindowAttributes attributes {};
        attributes.background_pixel = white;
        attributes.border_pixel = black;
        attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask;
        window_ = XCreateWindow(display, x_.root, left, top, unsigned(width_), unsigned(height_), 1,
            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);

        // Xlib wants a terminated string, which a string_view does not promise. The title is set
        // twice: the old property, and the UTF-8 one that newer window managers prefer.
        std::string title(caption);
        XStoreName(display, window_, title.c_str());
        XChangeProperty(display, window_, Intern(display, "_NET_WM_NAME"), Intern(display, "UTF8_STRING"), 8,
            PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        char name[] = "tarvick";
        char className[] = "Tarvick";
        XClassHint classHint { name, className };
        XSetClassHint(display, window_, &classHint);
        // Announces that a close request is to come as a ClientMessage, which Handle takes as a
        // dismissal; otherwise a window manager may cut the whole connection.
        Atom deleteWindow = Intern(display, "WM_DELETE_WINDOW");
        XSetWMProtocols(display, window_, &deleteWindow, 1);
        Atom dialog = Intern(display, "_NET_WM_WINDOW_TYPE_DIALOG");
        // Xlib takes format 32 data as an array of longs, and an Atom is one, so its address can
        // be passed as it is.
        XChangeProperty(display, window_, Intern(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&dialog), 1);
        XSizeHints size {};
        size.flags = PPosition | PMinSize | PMaxSize;
        size.x = left;
        size.y = top;
        // Equal limits fix the size, as the layout is computed once and does not follow a resize.
        size.min_width = size.max_width = width_;
        size.min_height = size.max_height = height_;
        XSetWMNormalHints(display, window_, &size);
        XWMHints hints {};
        hints.flags = InputHint;
        // Asks the window manager for the keyboard focus, which the dismissing keys need.
        hints.input = True;
        XSetWMHints(display, window_, &hints);

        XGCValues values {};
        values.foreground = black;
        values.background = white;
        values.font = font_->fid;
        gc_ = XCreateGC(display, window_, GCForeground | GCBackground | GCFont, &values);
        // Mapped after the hints are set, since a window manager reads them when the window is
        // mapped. The Expose that follows brings the first Draw.
        XMapRaised(display, window_);
    }

    void Draw()
    {
        Display* display = x_.display;
        // XDrawString places text by its baseline, so the ascent puts the top of the first line at
        // the margin.
        int baseline = Margin + font_->ascent;
        for (const std::string& line : lines_) {
            XDrawString(display, window_, gc_, Margin, baseline, line.data(), int(line.size()));
            baseline += lineHeight_;
        }
        // The outline covers one pixel more than the size given, so 71 by 23 fills the same 72 by
        // 24 that OnButton tests.
        XDrawRectangle(display, window_, gc_, ButtonX(), ButtonY(), ButtonWidth - 1, ButtonHeight - 1);
        const char ok[] = "OK";
        int okWidth = XTextWidth(font_, ok, 2);
        // Centres ascent and descent together: with 11 and 2, the baseline lies (24 + 11 - 2) / 2
        // = 16 below the button's top, leaving 5 pixels above and 6 below.
        XDrawString(display, window_, gc_, ButtonX() + (ButtonWidth - okWidth) / 2,
            ButtonY() + (ButtonHeight + font_->ascent - font_->descent) / 2, ok, 2);
    }

    Connection::State& x_;
    std::vector<std::string> lines_;
    XFontStruct* font_ = nullptr;
    int lineHeight_ = 0;
    int width_ = 0;
    int height_ = 0;
    Window window_ = None;
    GC gc_ = nullptr;
    bool dismissed_ = false;
};

} // namespace

X11ErrorBox::X11ErrorBox(Connection& connection, X11Shell& shell)
    : connection_(connection)
    , shell_(shell)
{
}

void X11ErrorBox::Show(std::string_view caption, std::string_view text)
{
    BoxWindow box(connection_.Get(), caption, text);
    // The lambda refers to the local box, which outlives the call; an exception out of the loop
    // destroys the box as well.
    shell_.RunUntil([&box] { return box.Dismissed(); });
}

} // namespace tarvick::platform::x11
