/*
 * flash_x WIDTH HEIGHT [DUE]
 *
 * The X watcher's calibration client, on DISPLAY, as flash.h says. Its
 * window carries _NET_WM_PID, so that it is found as a terminal's is.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "flash.h"

static Display *display;
static Window window;
static GC black, grey, sentinel;

static void die(const char *what)
{
	fprintf(stderr, "flash_x: %s\n", what);
	exit(2);
}

static GC painter(unsigned long pixel)
{
	XGCValues values;

	values.foreground = pixel;
	return XCreateGC(display, window, GCForeground, &values);
}

static unsigned long pixel(unsigned short red, unsigned short green, unsigned short blue)
{
	XColor colour = {0, red, green, blue, DoRed | DoGreen | DoBlue, 0};

	if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour))
		die("no colour for the sentinel or the burst");
	return colour.pixel;
}

static void show(long width, long height)
{
	const long pid = getpid();
	XEvent event;

	window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, (unsigned)width,
	    (unsigned)height, 0, 0, BlackPixel(display, DefaultScreen(display)));
	XStoreName(display, window, "powers benchmark: the watcher's calibration");
	XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
	    PropModeReplace, (const unsigned char *)&pid, 1);
	XSelectInput(display, window, ExposureMask);
	black = painter(BlackPixel(display, DefaultScreen(display)));
	grey = painter(pixel(GREY * 257, GREY * 257, GREY * 257));
	sentinel = painter(pixel(SENTINEL_RED * 257, SENTINEL_GREEN * 257, SENTINEL_BLUE * 257));
	XMapWindow(display, window);
	do
		XNextEvent(display, &event);
	while (event.type != Expose);
}

/*
 * Paints the whole window, and the block where one is asked for, and sends
 * it; when it left, on the monotonic clock, taken just before it leaves, so
 * that no sighting can come before it.
 */
static long long paint(GC gc, GC block, long width, long height)
{
	XFillRectangle(display, window, gc, 0, 0, (unsigned)width, (unsigned)height);
	if (block != NULL)
		XFillRectangle(display, window, block, (int)(width / 4), (int)(height - 2 * BLOCK),
		    BLOCK, BLOCK);
	const long long left = now();
	XFlush(display);
	return left;
}

static void pause_for(long long nanoseconds)
{
	const struct timespec t = {(time_t)(nanoseconds / 1000000000), (long)(nanoseconds % 1000000000)};

	nanosleep(&t, NULL);
}

/* Frames of grey and black in turn until the deadline. */
static void burst(long width, long height, long long deadline)
{
	for (int shade = 0; now() < deadline; shade ^= 1) {
		paint(shade ? black : grey, NULL, width, height);
		pause_for(BUSY * 1000000LL);
	}
}

int main(int argc, char *argv[])
{
	const struct flash f = flash_arguments(argc, argv, "flash_x");
	char line[16];

	if ((display = XOpenDisplay(NULL)) == NULL)
		die("no X server to connect to");
	show(f.width, f.height);
	XSync(display, False);
	said("ready", 0);
	while (fgets(line, sizeof line, stdin) != NULL) {
		burst(f.width, f.height, now() + flash_pause());
		if (!late(line))
			word(&f);
		said("commit", paint(black, sentinel, f.width, f.height));
		if (late(line)) {
			pause_for(late_pause());
			word(&f);
		}
		pause_for(flash_pause());
		paint(black, NULL, f.width, f.height);
		said("gone", 0);
	}
	return 0;
}
