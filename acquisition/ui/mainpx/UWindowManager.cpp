/*
 * Tells whether an EWMH window manager runs on the X11 display. It follows the root window's
 * _NET_SUPPORTING_WM_CHECK property to a check window, then requires that window's own property to
 * name itself. Each request waits for its reply over Qt's xcb connection, and each reply is
 * released with free.
 */
#include "acquisition/ui/mainpx/UWindowManager.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pellion {

namespace {

// only_if_exists is 1, so an atom that no client has interned yields none instead of being
// created.
xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 1, std::uint16_t(std::strlen(Name)), Name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window that Window's _NET_SUPPORTING_WM_CHECK names; none when it names none.
xcb_window_t SupportingCheck(xcb_connection_t* Connection, xcb_window_t Window, xcb_atom_t Check) {
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(Connection, xcb_get_property(Connection, 0, Window, Check, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    // A reply of another type, or shorter than one 32-bit window id, means the property is absent.
    if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

} // namespace

bool WindowManagerRuns() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // Not on X11, or no application: counted as having a manager.
    if (!connection)
        return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    // An uninterned check atom means no manager ever announced itself.
    if (!screen || check == XCB_ATOM_NONE)
        return false;
    // A manager that died leaves the root's property behind; its check window names itself.
    const xcb_window_t child = SupportingCheck(connection, screen->root, check);
    return child != XCB_WINDOW_NONE && SupportingCheck(connection, child, check) == child;
}

} // namespace pellion
