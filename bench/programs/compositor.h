/*
 * What the two watchers that speak Wayland share: a connection to the
 * compositor on WAYLAND_DISPLAY, with its globals taken in, and its outputs,
 * each with its name and current mode.
 */
#ifndef COMPOSITOR_H
#define COMPOSITOR_H

#include <wayland-client.h>

#define OUTPUTS 16

struct output {
	struct wl_output *proxy;
	char name[64]; /* "?" where the compositor gives none */
	int32_t width, height, refresh;
};

extern struct output outputs[OUTPUTS];
extern int output_count;

/*
 * A connection to the compositor, once it has told of its globals and its
 * outputs of themselves: GLOBAL hears of every global first, and may bind
 * it; the outputs, OUTPUTS of them at most, are bound here.
 */
struct wl_display *compositor(void (*global)(struct wl_registry *registry, uint32_t name,
    const char *interface, uint32_t version));

/* The output named NAME, or the first where NAME is NULL. */
struct output *output_named(const char *name);

#endif
