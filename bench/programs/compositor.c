/* The Wayland watchers' connection and outputs, as compositor.h says. */
#include "compositor.h"

#include <stdio.h>
#include <string.h>

#include "watch.h"

/* Connects to the compositor and fills a fixed table of outputs through callbacks. Each global
   goes first to the caller's function; an output is then also bound here and given a slot, whose
   address its listener carries, so that later mode and name events write straight into it.
   compositor() has to run before output_named(), which searches what those events left in the
   table. */
#define OUTPUT_NAME_VERSION 4

struct output outputs[OUTPUTS];
int output_count;

static void (*heard)(struct wl_registry *, uint32_t, const char *, uint32_t);

/* The events nothing here needs. */
static void on_geometry(void *data, struct wl_output *proxy, int32_t x, int32_t y, int32_t mm_w,
    int32_t mm_h, int32_t subpixel, const char *make, const char *model, int32_t transform)
{
	(void)data, (void)proxy, (void)x, (void)y, (void)mm_w, (void)mm_h, (void)subpixel;
	(void)make, (void)model, (void)transform;
}

static void on_output_done(void *data, struct wl_output *proxy)
{
	(void)data, (void)proxy;
}

static void on_scale(void *data, struct wl_output *proxy, int32_t scale)
{
	(void)data, (void)proxy, (void)scale;
}

static void on_description(void *data, struct wl_output *proxy, const char *description)
{
	(void)data, (void)proxy, (void)description;
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
	(void)data, (void)registry, (void)name;
}

static void on_mode(void *data, struct wl_output *proxy, uint32_t flags, int32_t w, int32_t h,
    int32_t refresh)
{
	struct output *o = data;

	(void)proxy;
	/* A mode event may also describe a mode that is not in use; without this test the last one
	   sent would win. */
	if (flags & WL_OUTPUT_MODE_CURRENT) {
		o->width = w;
		o->height = h;
		o->refresh = refresh;
	}
}

static void on_name(void *data, struct wl_output *proxy, const char *name)
{
	struct output *o = data;

	(void)proxy;
	snprintf(o->name, sizeof o->name, "%s", name);
}

/* The entries are matched to the interface's events by position, so their order is fixed. */
static const struct wl_output_listener output_listener = {
    on_geometry,
    on_mode,
    on_output_done,
    on_scale,
    on_name,
    on_description,
};

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
    const char *interface, uint32_t version)
{
	(void)data;
	heard(registry, name, interface, version);
	if (strcmp(interface, wl_output_interface.name) == 0 && output_count < OUTPUTS) {
		struct output *o = &outputs[output_count++];
		/* Binding above the advertised version is a protocol error, and the listener handles
		   events up to version 4. A compositor at 3 is bound at 3 and sends no name, so "?" stays;
		   one at 5 is bound at 4. */
		const uint32_t wanted = version < OUTPUT_NAME_VERSION ? version : OUTPUT_NAME_VERSION;

		strcpy(o->name, "?");
		o->proxy = wl_registry_bind(registry, name, &wl_output_interface, wanted);
		wl_output_add_listener(o->proxy, &output_listener, o);
	}
}

static const struct wl_registry_listener registry_listener = {
    on_global,
    on_global_remove,
};

struct wl_display *compositor(void (*global)(struct wl_registry *registry, uint32_t name,
    const char *interface, uint32_t version))
{
	struct wl_display *display = wl_display_connect(NULL);

	if (display == NULL)
		die("no Wayland compositor to connect to");
	/* Set before any roundtrip, since on_global calls through it without a check. */
	heard = global;
	wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
	/* The globals, then the outputs' own events. */
	wl_display_roundtrip(display);
	/* The outputs are bound while the first roundtrip dispatches, so it takes a second to wait for
	   their replies. */
	wl_display_roundtrip(display);
	return display;
}

struct output *output_named(const char *name)
{
	/* A NULL name matches at the first slot; with no outputs at all, even NULL ends in die(). */
	for (int i = 0; i < output_count; i++)
		if (name == NULL || strcmp(outputs[i].name, name) == 0)
			return &outputs[i];
	die("the compositor has no output of that name");
}
