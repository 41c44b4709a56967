#pragma once
// The X server's own view of windows, over a connection of the test's own.
#include <xcb/xcb.h>

#include <QRect>
#include <cstdlib>
#include <cstring>
#include <string>

class X11Probe {
public:
    X11Probe() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~X11Probe() { xcb_disconnect(connection_); }
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool Ok() const { return !xcb_connection_has_error(connection_); }

    QRect Screen() const { return Outer(Root()); }

    // The outer rectangle of the window manager's frame: the top ancestor below the root.
    QRect FrameOf(xcb_window_t window) const
    {
        const xcb_window_t root = Root();
        for (;;) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (!tree)
                return {};
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root || parent == XCB_WINDOW_NONE)
                return Outer(window);
            window = parent;
        }
    }

    // A UTF-8 text property of a window; "(none)" when it is not set.
    std::string TextProperty(xcb_window_t window, const char* name) const
    {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (!atom)
            return "(none)";
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr);
        std::free(atom);
        std::string value = "(none)";
        if (reply && reply->type != XCB_ATOM_NONE)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

private:
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    QRect Outer(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!g)
            return {};
        const QRect outer(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        std::free(g);
        return outer;
    }

    xcb_connection_t* connection_;
};
