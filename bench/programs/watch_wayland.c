/*
 * watch_wayland [-o OUTPUT] X Y WIDTH HEIGHT SECONDS [COUNT]
 * watch_wayland -p
 *
 * The Wayland watcher: watches a rectangle of an output of the compositor
 * on WAYLAND_DISPLAY (the first, or the one named OUTPUT; the whole of it
 * where WIDTH is 0) for the sentinel's colour with the wlr-screencopy
 * protocol, as watch.h says: it copies the rectangle, then, once armed,
 * copies what is on the screen at once, and asks frame after frame for the
 * next copy that holds new damage, and looks at each; while it waits for
 * the word, it asks for no frame at all. The first armed look is a plain
 * copy, which the compositor makes at its next refresh: a copy with damage
 * waits for the next commit after the request, so a frame committed just
 * before the word would be seen only with the next one. For the same
 * reason a request with damage that STILL_FRAMES refreshes leave
 * unanswered gives way to a plain copy.
 *
 * -p: writes what the compositor offers, a line each: "global INTERFACE
 *     VERSION", and "output NAME WIDTHxHEIGHT MILLIHERTZ" for each output's
 *     current mode (NAME "?" where the compositor gives no names).
 *
 * The protocol's two interfaces are written out here, the requests and
 * events in the protocol's order, from its documentation: Debian ships no
 * package with its description.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "compositor.h"
#include "watch.h"

#define MANAGER_VERSION 2 /* copy_with_damage; the shm buffer is always offered */
#define CAPTURE_OUTPUT 0
#define CAPTURE_OUTPUT_REGION 1
#define FRAME_COPY 0
#define FRAME_DESTROY 1
#define FRAME_COPY_WITH_DAMAGE 2
#define STILL_FRAMES 4
#define UNKNOWN_REFRESH 60000 /* mHz, for an output that gives none */

extern const struct wl_interface zwlr_screencopy_frame_v1_interface;

static const struct wl_interface *capture_types[] = {
    &zwlr_screencopy_frame_v1_interface,
    NULL,
    &wl_output_interface,
    NULL,
    NULL,
    NULL,
    NULL,
};
static const struct wl_interface *copy_types[] = {&wl_buffer_interface};

static const struct wl_message manager_requests[] = {
    {"capture_output", "nio", capture_types},
    {"capture_output_region", "nioiiii", capture_types},
    {"destroy", "", NULL},
};
static const struct wl_interface zwlr_screencopy_manager_v1_interface = {
    "zwlr_screencopy_manager_v1",
    MANAGER_VERSION,
    3,
    manager_requests,
    0,
    NULL,
};

static const struct wl_message frame_requests[] = {
    {"copy", "o", copy_types},
    {"destroy", "", NULL},
    {"copy_with_damage", "2o", copy_types},
};
static const struct wl_message frame_events[] = {
    {"buffer", "uuuu", NULL},
    {"flags", "u", NULL},
    {"ready", "uuu", NULL},
    {"failed", "", NULL},
    {"damage", "2uuuu", NULL},
};
const struct wl_interface zwlr_screencopy_frame_v1_interface = {
    "zwlr_screencopy_frame_v1",
    MANAGER_VERSION,
    3,
    frame_requests,
    5,
    frame_events,
};

/* The frame's events, in the protocol's order. */
struct frame_listener {
	void (*buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
	void (*flags)(void *, struct wl_proxy *, uint32_t);
	void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
	void (*failed)(void *, struct wl_proxy *);
	void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
};

static struct wl_shm *shm;
static struct wl_proxy *manager;
static int probing;

/* One frame's state. */
static uint32_t format, width, height, stride;
static int offered, done, failed;

static struct wl_buffer *buffer;
static uint8_t *pixels;

static void on_flags(void *data, struct wl_proxy *frame, uint32_t flags)
{
	(void)data, (void)frame, (void)flags;
}

static void on_damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w,
    uint32_t h)
{
	(void)data, (void)frame, (void)x, (void)y, (void)w, (void)h;
}

static void global(struct wl_registry *registry, uint32_t name, const char *interface,
    uint32_t version)
{
	if (probing)
		printf("global %s %u\n", interface, version);
	if (strcmp(interface, wl_shm_interface.name) == 0) {
		shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
	} else if (strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
	    version >= MANAGER_VERSION) {
		manager = wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface,
		    MANAGER_VERSION);
	}
}

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t f, uint32_t w, uint32_t h,
    uint32_t s)
{
	(void)data;
	(void)frame;
	format = f;
	width = w;
	height = h;
	stride = s;
	offered = 1;
}

static void on_ready(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo,
    uint32_t nsec)
{
	(void)data, (void)frame, (void)sec_hi, (void)sec_lo, (void)nsec;
	done = 1;
}

/* In place of buffer, or of ready: either wait ends. */
static void on_failed(void *data, struct wl_proxy *frame)
{
	(void)data;
	(void)frame;
	failed = offered = done = 1;
}

static const struct frame_listener frame_listener = {
    on_buffer,
    on_flags,
    on_ready,
    on_failed,
    on_damage,
};

/* Dispatches events until *flag is set; 0 if the deadline came first. */
static int dispatch_until(struct wl_display *display, const int *flag, long long deadline)
{
	while (!*flag) {
		struct pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
		const long long left = deadline - now();

		while (wl_display_prepare_read(display) != 0)
			wl_display_dispatch_pending(display);
		if (*flag) {
			wl_display_cancel_read(display);
			break;
		}
		wl_display_flush(display);
		if (left <= 0) {
			wl_display_cancel_read(display);
			return 0;
		}
		if (poll(&fd, 1, (int)(left / 1000000) + 1) <= 0) {
			wl_display_cancel_read(display);
			if (errno == EINTR)
				continue;
			return 0;
		}
		if (wl_display_read_events(display) != 0 || wl_display_dispatch_pending(display) < 0)
			die("the compositor went away");
	}
	return 1;
}

/* A shm buffer for frames of the size offered, made once. */
static void make_buffer(void)
{
	struct wl_shm_pool *pool;
	const size_t size = (size_t)stride * height;
	int fd;

	if (buffer != NULL)
		return;
	if ((fd = memfd_create("watch_wayland", MFD_CLOEXEC)) < 0 || ftruncate(fd, (off_t)size) != 0 ||
	    (pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
		die("no memory for a frame");
	pool = wl_shm_create_pool(shm, fd, (int32_t)size);
	buffer = wl_shm_pool_create_buffer(pool, 0, (int32_t)width, (int32_t)height, (int32_t)stride,
	    format);
	wl_shm_pool_destroy(pool);
	close(fd);
}

static void destroy(struct wl_proxy *frame)
{
	wl_proxy_marshal_flags(frame, FRAME_DESTROY, NULL, MANAGER_VERSION, WL_MARSHAL_FLAG_DESTROY);
}

/* The next frame of the region (or, with damage, the next with new damage). */
static struct wl_proxy *capture(struct output *o, const long *region)
{
	if (region[2] == 0)
		return wl_proxy_marshal_flags(manager, CAPTURE_OUTPUT,
		    &zwlr_screencopy_frame_v1_interface, MANAGER_VERSION, 0, NULL, 0, o->proxy);
	return wl_proxy_marshal_flags(manager, CAPTURE_OUTPUT_REGION,
	    &zwlr_screencopy_frame_v1_interface, MANAGER_VERSION, 0, NULL, 0, o->proxy,
	    (int32_t)region[0], (int32_t)region[1], (int32_t)region[2], (int32_t)region[3]);
}

/* 1 if the next frame holds the sentinel, 0 if not, -1 if the deadline came first. */
static int look(struct wl_display *display, struct output *o, const long *region, int with_damage,
    long long deadline)
{
	struct wl_proxy *frame = capture(o, region);

	offered = done = failed = 0;
	wl_proxy_add_listener(frame, (void (**)(void)) & frame_listener, NULL);
	if (!dispatch_until(display, &offered, deadline)) {
		destroy(frame);
		return -1;
	}
	if (failed)
		die("the compositor refused to copy the output");
	if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888)
		die("the compositor offers frames in a format other than 32-bit RGB");
	make_buffer();
	wl_proxy_marshal_flags(frame, with_damage ? FRAME_COPY_WITH_DAMAGE : FRAME_COPY, NULL,
	    MANAGER_VERSION, 0, buffer);
	const long long still = now() + STILL_FRAMES * 1000000000000LL / (o->refresh > 0 ? o->refresh : UNKNOWN_REFRESH);
	if (!dispatch_until(display, &done, with_damage && still < deadline ? still : deadline)) {
		destroy(frame);
		return with_damage && now() < deadline ? look(display, o, region, 0, deadline) : -1;
	}
	destroy(frame);
	if (failed)
		die("the compositor could not copy a frame");
	/* Both formats keep a pixel's blue, green and red in its bytes from the first on. */
	return sentinel_in(pixels, stride, width, height,
	    sentinel_under(byte_mask(2), byte_mask(1), byte_mask(0)));
}

int main(int argc, char *argv[])
{
	struct watch watch = watching();
	struct wl_display *display;
	const char *name = NULL;
	long long deadline, limit = 0;
	struct output *o;
	long region[4];
	int found;

	probing = argc == 2 && strcmp(argv[1], "-p") == 0;
	if (argc > 2 && strcmp(argv[1], "-o") == 0) {
		name = argv[2];
		argv += 2;
		argc -= 2;
	}
	if (!probing && argc != 6 && argc != 7) {
		fputs("usage: watch_wayland [-o OUTPUT] X Y WIDTH HEIGHT SECONDS [COUNT]\n"
		      "       watch_wayland -p\n",
		    stderr);
		return 2;
	}
	if (!probing)
		limit = limit_ns(argv[5]);
	display = compositor(global);
	if (probing) {
		for (int i = 0; i < output_count; i++)
			printf("output %s %dx%d %d\n", outputs[i].name, outputs[i].width,
			    outputs[i].height, outputs[i].refresh);
		return 0;
	}
	if (shm == NULL || output_count == 0)
		die("the compositor has no shared memory or no output");
	if (manager == NULL)
		die("the compositor offers no wlr-screencopy, version 2 or later");
	o = output_named(name);
	for (int i = 0; i < 4; i++)
		region[i] = atol(argv[1 + i]);
	if (argc == 7)
		watch.wanted = atol(argv[6]);

	deadline = now() + limit;
	if ((found = look(display, o, region, 0, deadline)) != 0)
		die(found > 0 ? "the sentinel is on the screen already" : "no frame came");
	watch_saw(&watch, found, NULL);
	while (!watch_done(&watch)) {
		const int armed = watch.armed || watch.always;

		if (!watch_ready(&watch, deadline) ||
		    (found = look(display, o, region, armed, deadline)) < 0)
			return 1;
		watch_saw(&watch, found, NULL);
	}
	watch_said_looks(&watch);
	return 0;
}
