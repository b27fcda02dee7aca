// Another X client for the hot-key tests, so the keys are pressed while someone else is in
// front. "focus": maps a window and takes the input focus. "grab": grabs Ctrl+Alt+R on the
// root window first. Prints "ready" once done and holds on until its standard input closes.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "x11 peer: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "focus") != 0 && std::strcmp(argv[1], "grab") != 0))
        return fail("usage: kalvoro_x11_peer focus|grab");
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return fail("cannot connect to the display");
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;

    if (std::strcmp(argv[1], "focus") == 0) {
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        // Only a viewable window can take the focus.
        while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
                break;
        }
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_get_input_focus_reply_t *focus =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const bool focused = focus != nullptr && focus->focus == window;
        std::free(focus);
        if (!focused)
            return fail("the window did not take the focus");
    } else {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, 'r');
        if (codes == nullptr || codes[0] == XCB_NO_SYMBOL)
            return fail("no key code for r");
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 0, screen->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                             codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(codes);
        xcb_key_symbols_free(symbols);
        if (error != nullptr) {
            std::free(error);
            return fail("the grab was refused");
        }
    }

    std::printf("ready\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    xcb_disconnect(connection);
    return 0;
}
