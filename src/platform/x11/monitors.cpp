/*
 * Chooses one monitor from RandR's list and returns its place and size, or the whole screen at (0,
 * 0) when RandR is too old or gives nothing usable.
 */
#include "platform/x11/monitors.h"

#include <X11/extensions/Xrandr.h>

namespace tarvick::platform::x11 {

Monitor PrimaryMonitor(Display* display, Window root, int screen)
{
    Monitor whole { {}, { DisplayWidth(display, screen), DisplayHeight(display, screen) } };
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors came with RandR 1.5.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
        || major < 1 || (major == 1 && minor < 5))
        return whole;
    int count = 0;
    // True leaves out monitors that are not active.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (!monitors)
        return whole;
    // Two passes, primary first, then the first with an area; a primary of zero size is passed
    // over. A find in the first pass keeps the second from running.
    int chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i)
        if (monitors[i].primary && monitors[i].width > 0 && monitors[i].height > 0)
            chosen = i;
    for (int i = 0; i < count && chosen < 0; ++i)
        if (monitors[i].width > 0 && monitors[i].height > 0)
            chosen = i;
    Monitor primary = whole;
    if (chosen >= 0) {
        const XRRMonitorInfo& monitor = monitors[chosen];
        // Copied out, as the list is freed before the return.
        primary = { { monitor.x, monitor.y }, { monitor.width, monitor.height } };
    }
    XRRFreeMonitors(monitors);
    return primary;
}

} // namespace tarvick::platform::x11
