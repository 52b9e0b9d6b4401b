/*
 * watch_x X Y WIDTH HEIGHT SECONDS [COUNT]
 *
 * The X watcher: watches a rectangle of the screen of the X server on
 * DISPLAY for the sentinel's colour, as watch.h says. It looks at the
 * screen, not at a window: with a compositing manager a window's own
 * pixels reach the screen only once the manager has painted them. It is
 * woken by the DAMAGE extension on the root window, which reports drawing
 * on the screen, the manager's too, and reads the rectangle through a
 * shared memory segment (MIT-SHM), one round trip a look. While it waits for
 * the word, it reads nothing from the server, which sends it one event at
 * most: DAMAGE reports a region that was empty and no longer is.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "watch.h"

static Display *display;
static XImage *image;
static long x, y;

static void share_image(Visual *visual, int depth, long width, long height)
{
	static XShmSegmentInfo segment;

	image = XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, NULL, &segment,
	    (unsigned)width, (unsigned)height);
	if (image == NULL || image->bits_per_pixel != 32)
		die("the screen is not one of 32 bits a pixel");
	segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height,
	    IPC_CREAT | 0600);
	if (segment.shmid < 0 || (segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0)) == (void *)-1)
		die("no shared memory for the rectangle");
	segment.readOnly = False;
	if (!XShmAttach(display, &segment))
		die("the server cannot attach the shared memory");
	XSync(display, False);
	/* Gone once both sides have let go, at the end however it comes. */
	shmctl(segment.shmid, IPC_RMID, NULL);
}

static int look(struct sentinel sentinel)
{
	if (!XShmGetImage(display, DefaultRootWindow(display), image, (int)x, (int)y, AllPlanes))
		die("the server could not copy the rectangle");
	return sentinel_in((const uint8_t *)image->data, (size_t)image->bytes_per_line,
	    image->width, image->height, sentinel);
}

/* Waits for the screen to change; 0 if the deadline came first. */
static int damaged(int events, Damage damage, long long deadline)
{
	for (;;) {
		while (XPending(display)) {
			XEvent event;

			XNextEvent(display, &event);
			if (event.type == events + XDamageNotify) {
				XDamageSubtract(display, damage, None, None);
				return 1;
			}
		}
		struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
		const long long left = deadline - now();
		if (left <= 0 || poll(&fd, 1, (int)(left / 1000000) + 1) < 0)
			return 0;
	}
}

int main(int argc, char *argv[])
{
	struct watch watch = watching();
	int events, errors, major, minor;
	Bool pixmaps;
	struct sentinel sentinel;
	long long deadline, limit;
	Visual *visual;
	Damage damage;

	if (argc != 6 && argc != 7) {
		fputs("usage: watch_x X Y WIDTH HEIGHT SECONDS [COUNT]\n", stderr);
		return 2;
	}
	if ((display = XOpenDisplay(NULL)) == NULL)
		die("no X server to connect to");
	if (!XShmQueryVersion(display, &major, &minor, &pixmaps))
		die("the X server offers no MIT-SHM: is it on another machine?");
	if (!XDamageQueryExtension(display, &events, &errors))
		die("the X server offers no DAMAGE");
	limit = limit_ns(argv[5]);
	x = atol(argv[1]);
	y = atol(argv[2]);
	if (argc == 7)
		watch.wanted = atol(argv[6]);
	visual = DefaultVisual(display, DefaultScreen(display));
	sentinel = sentinel_under((uint32_t)visual->red_mask, (uint32_t)visual->green_mask,
	    (uint32_t)visual->blue_mask);
	share_image(visual, DefaultDepth(display, DefaultScreen(display)), atol(argv[3]), atol(argv[4]));
	damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);

	watch_saw(&watch, look(sentinel), NULL);
	deadline = now() + limit;
	while (!watch_done(&watch)) {
		const long armed = watch.armed;

		if (!watch_ready(&watch, deadline))
			return 1;
		/* Armed just now: look at once, and take what is drawn from now on as new. */
		if (!armed && watch.armed)
			XDamageSubtract(display, damage, None, None);
		else if (!damaged(events, damage, deadline))
			return 1;
		watch_saw(&watch, look(sentinel), NULL);
	}
	watch_said_looks(&watch);
	return 0;
}
