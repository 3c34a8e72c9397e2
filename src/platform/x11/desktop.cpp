/*
 * Tells what kind of desktop the X server offers: whether it is XWayland, and whether a
 * compositing manager holds the screen's selection. The first question is put to the server at
 * each call, by extension name and then, where RandR is allowed, by output names. The second is
 * read once in the constructor and kept in present_, which changes later as the caller passes
 * events to Handle.
 */
#include "platform/x11/desktop.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>
#include <string_view>

namespace tarvick::platform::x11 {

namespace {

struct ResourcesDeleter {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

struct OutputDeleter {
    void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};

// Servers older than the XWAYLAND extension still name their outputs
// XWAYLAND0, XWAYLAND1...
bool HasXWaylandOutputs(Display* display, Window root)
{
    int major = 0;
    int minor = 0;
    if (!XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 3))
        return false;
    // This request is the one that needs RandR 1.3; it returns what the server already knows,
    // without probing the hardware for outputs.
    std::unique_ptr<XRRScreenResources, ResourcesDeleter> resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources)
        return false;
    for (int i = 0; i < resources->noutput; ++i) {
        std::unique_ptr<XRROutputInfo, OutputDeleter> output(
            XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
        if (output && std::string_view(output->name, size_t(output->nameLen)).starts_with("XWAYLAND"))
            return true;
    }
    return false;
}

} // namespace

bool IsXWayland(Display* display, Window root, bool withRandr)
{
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &eventBase, &errorBase))
        return true;
    return withRandr && HasXWaylandOutputs(display, root);
}

CompositorWatch::CompositorWatch(Display* display, Window root, int screen)
    : selection_(XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False))
{
    // The version asked for; the server writes its own over it. XFixes wants this exchange before
    // its other requests.
    int errorBase = 0;
    int major = 5;
    int minor = 0;
    // Watched before it is read: no change can slip in between.
    if (XFixesQueryExtension(display, &eventBase_, &errorBase) && XFixesQueryVersion(display, &major, &minor)) {
        // A manager that crashes sets no new owner, so the destroyed window and the closed client
        // are asked for as well.
        XFixesSelectSelectionInput(display, root, selection_,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
    } else {
        eventBase_ = -1; // read once, then taken as it was
    }
    present_ = XGetSelectionOwner(display, selection_) != None;
}

bool CompositorWatch::Handle(const XEvent& event)
{
    if (eventBase_ < 0 || event.type != eventBase_ + XFixesSelectionNotify)
        return false;
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notify.selection != selection_)
        return false;
    // The other two subtypes mean the owner is gone, whatever the owner field holds. One manager
    // replacing another directly leaves this true, so Handle returns false.
    bool present = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None;
    bool changed = present != present_;
    present_ = present;
    return changed;
}

} // namespace tarvick::platform::x11
