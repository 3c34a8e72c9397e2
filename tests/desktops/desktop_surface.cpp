/*
 * Shows one picture as a Plasma desktop surface over a Wayland connection of its own. The
 * constructor does the whole handshake on the caller's thread: it binds the compositor's globals,
 * gives the surface its role, waits to be configured, attaches the picture and waits for its first
 * frame. Only then does a second thread take over the dispatching, so the two never read events at
 * once. The listeners reach their data through the pointer registered with them, mostly the State,
 * whose destructor stops the thread before it takes the connection down.
 */
#include "desktop_surface.h"

#include "plasma-shell-client-protocol.h"
#include "wayland_client.h"
#include "xdg-shell-client-protocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

constexpr uint32_t DesktopRole = ORG_KDE_PLASMA_SURFACE_ROLE_DESKTOP;
// Applies to each wait by itself, so the configuration and the first frame may take ten seconds
// each.
constexpr std::chrono::milliseconds Patience { 10000 };

} // namespace

// Fields stay null, or -1 for `stop`, until made. If the constructor throws halfway, the
// destructor therefore releases just what exists.
struct DesktopSurface::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    org_kde_plasma_shell* plasma = nullptr;
    wl_surface* surface = nullptr;
    org_kde_plasma_surface* role = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    bool configured = false;
    int stop = -1; // an eventfd that ends the dispatching thread
    std::thread dispatching;

    ~State()
    {
        // No thread runs if the constructor threw early. An eventfd takes eight-byte writes, and
        // this one makes `stop` readable and wakes the poll. The join comes before any closing,
        // since the thread uses both the descriptor and the display.
        if (dispatching.joinable()) {
            uint64_t one = 1;
            (void)!write(stop, &one, sizeof one);
            dispatching.join();
        }
        if (stop >= 0)
            close(stop);
        if (buffer)
            wl_buffer_destroy(buffer);
        // The order is the reverse of creation: xdg-shell wants the toplevel gone before its
        // xdg_surface, and that before the wl_surface. The display goes last because the other
        // objects need it.
        if (toplevel)
            xdg_toplevel_destroy(toplevel);
        if (shellSurface)
            xdg_surface_destroy(shellSurface);
        if (role)
            org_kde_plasma_surface_destroy(role);
        if (surface)
            wl_surface_destroy(surface);
        if (plasma)
            org_kde_plasma_shell_destroy(plasma);
        if (shell)
            xdg_wm_base_destroy(shell);
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Answers the compositor's pings, so that it never thinks the desktop
    // hung (kwin would grey it out).
    void Dispatch()
    {
        for (;;) {
            // Preparing to read fails while events are still queued, so those are dispatched
            // first. Once it succeeds, it must be matched by one read or one cancel, which is why
            // the paths below that do not read call wl_display_cancel_read.
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            // Pongs queued by Ping are sent here, before the thread sleeps without a time limit.
            wl_display_flush(display);
            pollfd fds[] { { wl_display_get_fd(display), POLLIN, 0 }, { stop, POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLHUP))) {
                wl_display_cancel_read(display);
                return;
            }
            if (fds[0].revents & POLLIN) {
                if (wl_display_read_events(display) < 0)
                    return;
            } else {
                wl_display_cancel_read(display);
            }
            if (wl_display_dispatch_pending(display) < 0)
                return;
        }
    }
};

namespace {

// Runs once for each global announced during the constructor's first round trip. Other interfaces
// are passed over, and one that is not offered leaves its field null, which the constructor
// checks.
void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* state = static_cast<DesktopSurface::State*>(data);
    auto bind = [&](const wl_interface& kind, uint32_t version) {
        return wl_registry_bind(registry, name, &kind, version);
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        state->compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        state->shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        state->shell = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 1));
    else if (std::strcmp(interface, org_kde_plasma_shell_interface.name) == 0)
        state->plasma = static_cast<org_kde_plasma_shell*>(bind(org_kde_plasma_shell_interface, 1));
}

// libwayland aborts on an event whose listener entry is null, so events of no interest still get
// an empty function.
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener { Global, GlobalRemove };

void Ping(void*, xdg_wm_base* shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener ShellListener { Ping };

// The acknowledgement has to precede the commit that carries the first buffer. Later
// configurations arrive on the dispatching thread and are acknowledged the same way.
void Configure(void* data, xdg_surface* surface, uint32_t serial)
{
    xdg_surface_ack_configure(surface, serial);
    static_cast<DesktopSurface::State*>(data)->configured = true;
}
const xdg_surface_listener SurfaceListener { Configure };

// The suggested size is ignored; the surface keeps the picture's size.
void ToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void ToplevelClose(void*, xdg_toplevel*) {}
// This event and the next came with later versions of xdg_wm_base than the 1 that Global binds.
void ToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener ToplevelListener { ToplevelConfigure, ToplevelClose, ToplevelBounds,
    ToplevelCapabilities };

// `data` is the constructor's local `drawn`, so this has to run while the constructor still waits.
// A frame callback fires once and is then of no more use.
void Done(void* data, wl_callback* callback, uint32_t)
{
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener FrameListener { Done };

// The picture in shared memory, as XRGB8888 (0x00RRGGBB, as RgbImage has it).
wl_buffer* BufferOf(wl_shm* shm, const RgbImage& picture)
{
    // Rows are packed without padding: 1024 by 768 pixels make 3145728 bytes, in rows of 4096. The
    // picture must hold width times height pixels, or the buffer would not fit the pool.
    size_t size = picture.pixels.size() * sizeof(uint32_t);
    int fd = memfd_create("tarvick-desktop", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
        throw std::runtime_error("cannot make the desktop's picture");
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        throw std::runtime_error("cannot map the desktop's picture");
    }
    std::memcpy(pixels, picture.pixels.data(), size);
    // The contents live in the memory file, not in this mapping. Likewise the buffer keeps the
    // pool's memory after the pool is destroyed, and libwayland sends a duplicate of the
    // descriptor, so both can go below.
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, picture.width, picture.height, picture.width * 4,
        WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

DesktopSurface::DesktopSurface(const std::string& runtimeDir, const std::string& socket, const RgbImage& picture)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.display = ConnectWayland(runtimeDir, socket);
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &RegistryListener, &s);
    Roundtrip(s.display, "the desktop");
    if (!s.compositor || !s.shm || !s.shell || !s.plasma)
        throw std::runtime_error("the compositor offers no desktop surfaces");
    xdg_wm_base_add_listener(s.shell, &ShellListener, &s);
    s.surface = wl_compositor_create_surface(s.compositor);
    // The Plasma role and position are set before the first commit, so the compositor knows the
    // surface as a desktop before it shows it.
    s.role = org_kde_plasma_shell_get_surface(s.plasma, s.surface);
    org_kde_plasma_surface_set_role(s.role, DesktopRole);
    org_kde_plasma_surface_set_position(s.role, 0, 0);
    s.shellSurface = xdg_wm_base_get_xdg_surface(s.shell, s.surface);
    xdg_surface_add_listener(s.shellSurface, &SurfaceListener, &s);
    s.toplevel = xdg_surface_get_toplevel(s.shellSurface);
    xdg_toplevel_add_listener(s.toplevel, &ToplevelListener, &s);
    xdg_toplevel_set_title(s.toplevel, "desktop");
    // xdg-shell wants a first commit without a buffer and answers it with a configuration;
    // attaching a picture before that is a protocol error.
    wl_surface_commit(s.surface);
    DispatchUntil(s.display, s.configured, Patience, "the desktop's configuration");
    s.buffer = BufferOf(s.shm, picture);
    wl_surface_attach(s.surface, s.buffer, 0, 0);
    wl_surface_damage(s.surface, 0, 0, picture.width, picture.height);
    bool drawn = false;
    // The frame request belongs to the surface's pending state, so it must come before the commit
    // it is to report on.
    wl_callback_add_listener(wl_surface_frame(s.surface), &FrameListener, &drawn);
    wl_surface_commit(s.surface);
    DispatchUntil(s.display, drawn, Patience, "the desktop's first frame");
    // The eventfd must exist before the thread starts polling it. The thread's reference stays
    // good because the State is on the heap and is joined before it goes.
    s.stop = eventfd(0, EFD_CLOEXEC);
    s.dispatching = std::thread([&s] { s.Dispatch(); });
}

// Defaulted here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
DesktopSurface::~DesktopSurface() = default;

} // namespace tarvick::e2e
