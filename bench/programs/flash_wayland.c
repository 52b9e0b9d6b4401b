/*
 * flash_wayland WIDTH HEIGHT [DUE]
 *
 * The Wayland watcher's calibration client, on WAYLAND_DISPLAY, as flash.h
 * says: an xdg-shell window of app_id "powers-bench-flash", of the size the
 * compositor asks for or else WIDTH x HEIGHT, with its three buffers (black,
 * black with the block, grey) made before the first burst, so that each
 * frame is an attach, a commit and a flush.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "flash.h"
#include "xdg-shell-client-protocol.h"

#define DAMAGE_BUFFER_VERSION 4 /* of wl_compositor */

static struct wl_display *display;
static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct xdg_wm_base *shell;
static struct wl_surface *surface;
static int32_t asked_width, asked_height;
static uint32_t configured;

static void die(const char *what)
{
	fprintf(stderr, "flash_wayland: %s\n", what);
	exit(2);
}

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
    uint32_t version)
{
	(void)data;
	if (strcmp(interface, wl_compositor_interface.name) == 0 && version >= DAMAGE_BUFFER_VERSION)
		compositor = wl_registry_bind(registry, name, &wl_compositor_interface,
		    DAMAGE_BUFFER_VERSION);
	else if (strcmp(interface, wl_shm_interface.name) == 0)
		shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
	else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
		shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
	(void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void ping(void *data, struct xdg_wm_base *base, uint32_t serial)
{
	(void)data;
	xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener shell_listener = {ping};

static void surface_configure(void *data, struct xdg_surface *xdg, uint32_t serial)
{
	(void)data;
	xdg_surface_ack_configure(xdg, serial);
	configured = serial;
}

static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t w, int32_t h,
    struct wl_array *states)
{
	(void)data, (void)toplevel, (void)states;
	asked_width = w;
	asked_height = h;
}

static void toplevel_close(void *data, struct xdg_toplevel *toplevel)
{
	(void)data, (void)toplevel;
}

/* Bound at version 1, which sends no bounds and no capabilities. */
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close,
    NULL, NULL};

/* The buffers, by what each shows. */
#define BLACK 0
#define FLASH 1 /* black, with the block */
#define BUSY_GREY 2
#define BUFFERS 3

/* The buffers of WIDTH x HEIGHT. */
static void make_buffers(struct wl_buffer *buffers[BUFFERS], long width, long height)
{
	const size_t stride = (size_t)width * 4, size = stride * (size_t)height;
	struct wl_shm_pool *pool;
	uint32_t *pixels;
	int fd;

	if ((fd = memfd_create("flash_wayland", MFD_CLOEXEC)) < 0 ||
	    ftruncate(fd, (off_t)(BUFFERS * size)) != 0 ||
	    (pixels = mmap(NULL, BUFFERS * size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) ==
	        MAP_FAILED)
		die("no memory for the window");
	memset(pixels, 0, 2 * size);
	memset(pixels + BUSY_GREY * size / 4, GREY, size);
	for (long row = height - 2 * BLOCK; row < height - BLOCK; row++)
		for (long column = width / 4; column < width / 4 + BLOCK; column++)
			pixels[FLASH * size / 4 + (size_t)row * (size_t)width + (size_t)column] =
			    (uint32_t)(SENTINEL_RED << 16 | SENTINEL_GREEN << 8 | SENTINEL_BLUE);
	pool = wl_shm_create_pool(shm, fd, (int32_t)(BUFFERS * size));
	for (int i = 0; i < BUFFERS; i++)
		buffers[i] = wl_shm_pool_create_buffer(pool, (int32_t)((size_t)i * size), (int32_t)width,
		    (int32_t)height, (int32_t)stride, WL_SHM_FORMAT_XRGB8888);
	wl_shm_pool_destroy(pool);
	close(fd);
}

/*
 * Shows a buffer; when its commit left for the compositor, on the monotonic
 * clock. The time is taken just before it leaves: taken after, it could come
 * later than the watcher's sighting, were this process kept waiting between.
 */
static long long paint(struct wl_buffer *buffer, long width, long height)
{
	wl_surface_attach(surface, buffer, 0, 0);
	wl_surface_damage_buffer(surface, 0, 0, (int32_t)width, (int32_t)height);
	wl_surface_commit(surface);
	const long long left = now();
	if (wl_display_flush(display) < 0)
		die("the compositor went away");
	return left;
}

#define LATE_LINE 2

/*
 * Answers the compositor for a while: until the deadline, or, where it is 0,
 * until a line or the end comes on standard input; 0 at its end, else 1, or
 * LATE_LINE for a line that asks for the word late.
 */
static int serve(long long deadline)
{
	for (;;) {
		struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
		const long long left = deadline ? deadline - now() : -1;

		if (deadline && left <= 0)
			return 1;
		wl_display_flush(display);
		if (poll(fds, deadline ? 1 : 2, deadline ? (int)(left / 1000000) + 1 : -1) < 0 &&
		    errno != EINTR)
			die("poll");
		if ((fds[0].revents & POLLIN) && wl_display_dispatch(display) < 0)
			die("the compositor went away");
		if (!deadline && (fds[1].revents & (POLLIN | POLLHUP))) {
			char line[16] = "";
			const ssize_t got = read(STDIN_FILENO, line, sizeof line - 1);

			if (got <= 0)
				return 0;
			return late(line) ? LATE_LINE : 1;
		}
	}
}

static void show(void)
{
	struct xdg_surface *xdg;
	struct xdg_toplevel *toplevel;

	surface = wl_compositor_create_surface(compositor);
	xdg = xdg_wm_base_get_xdg_surface(shell, surface);
	xdg_surface_add_listener(xdg, &surface_listener, NULL);
	toplevel = xdg_surface_get_toplevel(xdg);
	xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
	xdg_toplevel_set_app_id(toplevel, "powers-bench-flash");
	xdg_toplevel_set_title(toplevel, "powers benchmark: the watcher's calibration");
	wl_surface_commit(surface);
	while (!configured)
		if (wl_display_dispatch(display) < 0)
			die("the compositor went away");
}

int main(int argc, char *argv[])
{
	const struct flash f = flash_arguments(argc, argv, "flash_wayland");
	struct wl_buffer *buffers[BUFFERS];
	long width, height;
	int asked;

	if ((display = wl_display_connect(NULL)) == NULL)
		die("no Wayland compositor to connect to");
	wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
	wl_display_roundtrip(display);
	if (compositor == NULL || shm == NULL || shell == NULL)
		die("the compositor offers no wl_compositor 4, wl_shm or xdg_wm_base");
	xdg_wm_base_add_listener(shell, &shell_listener, NULL);
	show();
	width = asked_width > 0 ? asked_width : f.width;
	height = asked_height > 0 ? asked_height : f.height;
	make_buffers(buffers, width, height);
	wl_surface_attach(surface, buffers[BLACK], 0, 0);
	wl_surface_commit(surface);
	wl_display_roundtrip(display);
	said("ready", 0);
	while ((asked = serve(0)) != 0) {
		const long long busy = now() + flash_pause();

		for (int shade = 0; now() < busy; shade ^= 1) {
			paint(buffers[shade ? BLACK : BUSY_GREY], width, height);
			serve(now() + BUSY * 1000000LL);
		}
		if (asked != LATE_LINE)
			word(&f);
		said("commit", paint(buffers[FLASH], width, height));
		if (asked == LATE_LINE) {
			serve(now() + late_pause());
			word(&f);
		}
		serve(now() + flash_pause());
		paint(buffers[BLACK], width, height);
		said("gone", 0);
	}
	return 0;
}
