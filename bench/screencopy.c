/*
 * screencopy X Y WIDTH HEIGHT SECONDS
 *
 * The Wayland watcher: watches a rectangle of the compositor's output
 * (WAYLAND_DISPLAY) for the sentinel's colour, with the wlr-screencopy
 * protocol. Copies the rectangle once and writes "clear" if the colour is not
 * there; then asks, frame after frame, for the next copy that holds new
 * damage, and looks at each. When the colour shows, it writes the times on
 * the monotonic clock in nanoseconds at which the look that found it ended,
 * at which the compositor presented that frame and at which the looking
 * began, how many looks there were, and how long after its frame was
 * presented each look ended, in all. Exits 1 if the colour has not shown
 * within SECONDS.
 *
 * The protocol's two interfaces are written out here, the requests and
 * events in the protocol's order, from its documentation: Debian ships no
 * package with its description.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "stages.h"

#define MANAGER_VERSION 2 /* copy_with_damage; the shm buffer is always offered */
#define CAPTURE_OUTPUT_REGION 1
#define FRAME_COPY 0
#define FRAME_DESTROY 1
#define FRAME_COPY_WITH_DAMAGE 2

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
static struct wl_output *output;
static struct wl_proxy *manager;

/* One frame's state. */
static uint32_t format, width, height, stride;
static int offered, done, failed;
static long long presented;

static struct wl_buffer *buffer;
static uint8_t *pixels;
static size_t size;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
    uint32_t version)
{
	(void)data;
	if (strcmp(interface, wl_shm_interface.name) == 0)
		shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
	else if (strcmp(interface, wl_output_interface.name) == 0 && output == NULL)
		output = wl_registry_bind(registry, name, &wl_output_interface, 1);
	else if (strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
	    version >= MANAGER_VERSION)
		manager = wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface,
		    MANAGER_VERSION);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
	(void)data;
	(void)registry;
	(void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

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

static void on_flags(void *data, struct wl_proxy *frame, uint32_t flags)
{
	(void)data;
	(void)frame;
	(void)flags;
}

static void on_ready(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo,
    uint32_t nsec)
{
	(void)data;
	(void)frame;
	presented = (long long)((uint64_t)sec_hi << 32 | sec_lo) * 1000000000LL + nsec;
	done = 1;
}

static void on_failed(void *data, struct wl_proxy *frame)
{
	(void)data;
	(void)frame;
	failed = done = 1;
}

static void on_damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w,
    uint32_t h)
{
	(void)data;
	(void)frame;
	(void)x;
	(void)y;
	(void)w;
	(void)h;
}

static const struct frame_listener frame_listener = {
    on_buffer,
    on_flags,
    on_ready,
    on_failed,
    on_damage,
};

static void die(const char *what)
{
	fprintf(stderr, "screencopy: %s\n", what);
	exit(2);
}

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
	int fd;

	if (buffer != NULL)
		return;
	size = (size_t)stride * height;
	if ((fd = memfd_create("screencopy", MFD_CLOEXEC)) < 0 || ftruncate(fd, (off_t)size) != 0 ||
	    (pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
		die("no memory for a frame");
	pool = wl_shm_create_pool(shm, fd, (int32_t)size);
	buffer = wl_shm_pool_create_buffer(pool, 0, (int32_t)width, (int32_t)height, (int32_t)stride,
	    format);
	wl_shm_pool_destroy(pool);
	close(fd);
}

/*
 * Copies the next frame of the rectangle, or the next one with new damage;
 * 1 if it holds the sentinel, 0 if not, -1 if the deadline came first.
 */
static int look(struct wl_display *display, const long *region, int with_damage, long long deadline)
{
	struct wl_proxy *frame;
	int found = 0;

	offered = done = failed = 0;
	frame = wl_proxy_marshal_flags(manager, CAPTURE_OUTPUT_REGION,
	    &zwlr_screencopy_frame_v1_interface, MANAGER_VERSION, 0, NULL, 0, output,
	    (int32_t)region[0], (int32_t)region[1], (int32_t)region[2], (int32_t)region[3]);
	wl_proxy_add_listener(frame, (void (**)(void)) & frame_listener, NULL);
	if (!dispatch_until(display, &offered, deadline)) {
		wl_proxy_marshal_flags(frame, FRAME_DESTROY, NULL, MANAGER_VERSION, WL_MARSHAL_FLAG_DESTROY);
		return -1;
	}
	if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888)
		die("the compositor offers frames in a format other than 32-bit RGB");
	make_buffer();
	wl_proxy_marshal_flags(frame, with_damage ? FRAME_COPY_WITH_DAMAGE : FRAME_COPY, NULL,
	    MANAGER_VERSION, 0, buffer);
	if (!dispatch_until(display, &done, deadline)) {
		wl_proxy_marshal_flags(frame, FRAME_DESTROY, NULL, MANAGER_VERSION, WL_MARSHAL_FLAG_DESTROY);
		return -1;
	}
	wl_proxy_marshal_flags(frame, FRAME_DESTROY, NULL, MANAGER_VERSION, WL_MARSHAL_FLAG_DESTROY);
	if (failed)
		die("the compositor could not copy a frame");
	/* Little-endian 32-bit pixels: blue, green, red, then alpha or nothing. */
	for (uint32_t row = 0; row < height && !found; row++) {
		const uint8_t *p = pixels + (size_t)row * stride;
		for (uint32_t column = 0; column < width; column++, p += 4) {
			if (p[2] == SENTINEL_RED && p[1] == SENTINEL_GREEN && p[0] == SENTINEL_BLUE) {
				found = 1;
				break;
			}
		}
	}
	return found;
}

int main(int argc, char *argv[])
{
	struct wl_display *display;
	struct wl_registry *registry;
	long long began, busy = 0, looks = 0, deadline;
	long region[4];

	if (argc != 6) {
		fputs("usage: screencopy X Y WIDTH HEIGHT SECONDS\n", stderr);
		return 2;
	}
	for (int i = 0; i < 4; i++)
		region[i] = atol(argv[1 + i]);
	if ((display = wl_display_connect(NULL)) == NULL)
		die("no Wayland compositor to connect to");
	registry = wl_display_get_registry(display);
	wl_registry_add_listener(registry, &registry_listener, NULL);
	wl_display_roundtrip(display);
	if (shm == NULL || output == NULL)
		die("the compositor has no shared memory or no output");
	if (manager == NULL)
		die("the compositor offers no wlr-screencopy, version 2 or later");

	deadline = now() + atoll(argv[5]) * 1000000000LL;
	switch (look(display, region, 0, deadline)) {
	case 1:
		die("the sentinel is on the screen already");
		break;
	case -1:
		die("no frame came");
		break;
	default:
		break;
	}
	puts("clear");
	fflush(stdout);
	began = now();
	for (;;) {
		const int found = look(display, region, 1, deadline);
		const long long end = now();

		if (found < 0)
			return 1;
		busy += end - presented;
		looks++;
		if (found) {
			printf("drawn %lld\npresented %lld\nbegan %lld\nlooks %lld\nbusy %lld\n", end,
			    presented, began, looks, busy);
			return 0;
		}
	}
}
