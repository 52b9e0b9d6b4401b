/*
 * watch_pipewire [-r FD] NODE X Y WIDTH HEIGHT SECONDS [COUNT]
 * watch_pipewire -k OUTPUT X Y WIDTH HEIGHT SECONDS [COUNT]
 *
 * The screen cast watcher: watches a rectangle (the whole frame where WIDTH
 * is 0) of a PipeWire video stream of the screen for the sentinel's colour.
 * The stream is node NODE of the PipeWire server the environment names, or
 * of the one already open on descriptor FD (-r: what the desktop portal
 * hands out); or, with -k, the stream that KWin makes of its output OUTPUT
 * (its first where OUTPUT is "") for this program alone, through its own
 * screencast protocol, which it offers only to a program that a .desktop
 * file names.
 *
 * It waits for the stream's first frame, however long that takes within
 * SECONDS, looks at it, and writes "clear" if the sentinel is not there,
 * then "stream FORMAT WIDTHxHEIGHT RATE MEMORY" for what the stream gave
 * and "pipewire VERSION" for the server's version. Then it
 * stops the stream, so that the desktop copies nothing for it, until a line
 * "due" comes on its standard input: each arms one sighting, and the stream
 * runs until the sentinel shows, then stops again. Armed for more than one,
 * it needs a frame without the sentinel between two. Each sighting is a line
 * "drawn T A P": T the end of the look that found it, A when the frame
 * reached this program, both on the monotonic clock in nanoseconds, and P
 * the frame's own time as the stream stamped it, in nanoseconds ("-" if
 * none). Ending with status 0 or 1, it writes "looks IDLE ARMED", the
 * frames it looked at before the word and after, as the other watchers
 * do; "looked N T I": it looked at N frames, for T nanoseconds in all, and
 * I frames came while it was idle; "stamps N OFF LOW HIGH": N of the
 * frames that came had a stamp, OFF of them one that cannot be on the
 * monotonic clock (later than the frame's arrival, or more than
 * STAMP_LIMIT_NS before it), and their arrivals came LOW to HIGH ns after
 * their stamps; and "sequence N DROPPED": N of them had a sequence number
 * (the stream's count of its frames), and DROPPED frames were missing
 * between two that came one after the other while the stream ran.
 * It ends when it has seen the sentinel COUNT times (1 unless told); with
 * status 1 after SECONDS, or on SIGTERM; with status 2 on an error of its
 * own, or when its standard input ends first.
 *
 * With WATCH_ALWAYS=1 in its environment the stream never stops and it
 * looks at every frame, as the other watchers do then, and counts only once
 * armed.
 */
#define _GNU_SOURCE
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "compositor.h"
#include "watch.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

#define FORMAT_LINEAR 0ULL /* the DRM modifier of a buffer laid out row by row */
#define BUFFERS_MIN 2
#define BUFFERS_MAX 16
#define SIZE_MAX_SIDE 16384
#define RATE_MAX 1000
#define STAMP_LIMIT_NS 1000000000LL /* a frame's stamp before its arrival, at most */

/* The 32-bit formats, and where each puts red, green and blue in memory. */
static const struct layout {
	uint32_t format;
	const char *name;
	int red, green, blue;
} layouts[] = {
    {SPA_VIDEO_FORMAT_BGRx, "BGRx", 2, 1, 0},
    {SPA_VIDEO_FORMAT_BGRA, "BGRA", 2, 1, 0},
    {SPA_VIDEO_FORMAT_RGBx, "RGBx", 0, 1, 2},
    {SPA_VIDEO_FORMAT_RGBA, "RGBA", 0, 1, 2},
    {SPA_VIDEO_FORMAT_xRGB, "xRGB", 1, 2, 3},
    {SPA_VIDEO_FORMAT_ARGB, "ARGB", 1, 2, 3},
    {SPA_VIDEO_FORMAT_xBGR, "xBGR", 3, 2, 1},
    {SPA_VIDEO_FORMAT_ABGR, "ABGR", 3, 2, 1},
};
#define LAYOUTS (sizeof layouts / sizeof layouts[0])

/* KWin's screencast protocol: stream_output is there from its first version. */
#define SCREENCAST_VERSION 1

static struct {
	struct wl_display *display;
	struct zkde_screencast_unstable_v1 *screencast;
	struct zkde_screencast_stream_unstable_v1 *cast;
	int answered;
	uint32_t node;
} kwin;

/* The stream and what it gave. */
static struct pw_main_loop *loop;
static struct pw_stream *stream;
static struct spa_video_info_raw info;
static const struct layout *layout;
static int dmabuf;
static struct sentinel sentinel;
static long region[4];

/* Where the watch is: first look, idle or armed (watch.h); idle, the stream stops. */
static struct watch watch;
static char server_version[64] = "?";
/* The nanoseconds its looks took, and the frames that came while idle. */
static long long looking, unasked;
static int status, ending;
/* The frames' stamps and sequence numbers, as the comment at the top says. */
static long long stamped, stamps_off, stamp_low = -1, stamp_high = -1;
static long long sequenced, dropped;
static uint64_t last_seq;
static int seq_running; /* a frame has come since the stream last started */

static void finish(int with)
{
	status = with;
	ending = 1;
	pw_main_loop_quit(loop);
}

/* Starts or stops the stream; stopped, its buffers waiting here are old and go back unseen. */
static void run_stream(int active)
{
	if (watch.always)
		return;
	if (active) {
		struct pw_buffer *b;

		while ((b = pw_stream_dequeue_buffer(stream)) != NULL)
			pw_stream_queue_buffer(stream, b);
	}
	pw_stream_set_active(stream, active);
	seq_running = 0;
}

/* The frame's pixels, or NULL where it holds none (a frame that moved only the pointer). */
static const uint8_t *pixels_of(struct pw_buffer *b, size_t *stride)
{
	struct spa_data *d = &b->buffer->datas[0];
	uint8_t *base = d->data != NULL ? d->data
	    : b->user_data != NULL      ? (uint8_t *)b->user_data + d->mapoffset
	                                : NULL;

	if (base == NULL || d->chunk->size == 0 || ((uint32_t)d->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
		return NULL;
	*stride = d->chunk->stride > 0 ? (size_t)d->chunk->stride : (size_t)info.size.width * 4;
	if ((size_t)d->chunk->offset + *stride * info.size.height > d->maxsize)
		return NULL;
	return base + d->chunk->offset;
}

/* 1 if the frame holds the sentinel, 0 if not, -1 if it holds no picture. */
static int look(struct pw_buffer *b)
{
	struct spa_data *d = &b->buffer->datas[0];
	struct dma_buf_sync sync = {DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
	const long width = info.size.width, height = info.size.height;
	long x = region[0], y = region[1], w = region[2], h = region[3];
	const uint8_t *pixels;
	size_t stride;
	int found;

	if ((pixels = pixels_of(b, &stride)) == NULL)
		return -1;
	if (w == 0)
		x = y = 0, w = width, h = height;
	if (x < 0 || y < 0 || x >= width || y >= height)
		die("the rectangle lies outside the stream's frames");
	w = w < width - x ? w : width - x;
	h = h < height - y ? h : height - y;
	const long long start = now();
	if (dmabuf)
		ioctl((int)d->fd, DMA_BUF_IOCTL_SYNC, &sync);
	found = sentinel_in(pixels + (size_t)y * stride + (size_t)x * 4, stride, w, h, sentinel);
	if (dmabuf) {
		sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
		ioctl((int)d->fd, DMA_BUF_IOCTL_SYNC, &sync);
	}
	looking += now() - start;
	return found;
}

static void said_stream(void)
{
	const struct spa_fraction rate = info.framerate.num ? info.framerate : info.max_framerate;

	printf("stream %s %ux%u %u/%u %s\npipewire %s\n", layout->name, info.size.width,
	    info.size.height, rate.num, rate.denom, dmabuf ? "dmabuf" : "shm", server_version);
	fflush(stdout);
}

/* The frame's header, where the stream gives one. */
static const struct spa_meta_header *header_of(const struct pw_buffer *b)
{
	return spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(struct spa_meta_header));
}

/* What a frame's stamp and sequence number say of the clock and of the frames dropped. */
static void counted(const struct spa_meta_header *header, long long arrived)
{
	if (header == NULL)
		return;
	if (header->pts > 0) {
		const long long after = arrived - (long long)header->pts;

		stamped++;
		stamps_off += after < 0 || after > STAMP_LIMIT_NS;
		stamp_low = stamp_low < 0 || after < stamp_low ? after : stamp_low;
		stamp_high = after > stamp_high ? after : stamp_high;
	}
	if (header->seq > 0) {
		sequenced++;
		if (seq_running && header->seq > last_seq + 1)
			dropped += (long long)(header->seq - last_seq - 1);
		last_seq = header->seq;
		seq_running = 1;
	}
}

/* What a frame that came while the watch is not idle shows, if it holds a picture. */
static void take(struct pw_buffer *b, const struct spa_meta_header *header, long long arrived)
{
	const struct frame_times times = {
	    arrived, header != NULL && header->pts > 0 ? (long long)header->pts : 0};
	const int first = !watch.cleared, found = look(b);

	if (found < 0)
		return;
	watch_saw(&watch, found, &times);
	if (first)
		said_stream();
	if (watch_done(&watch))
		finish(0);
}

/*
 * Every frame that has come, oldest first: where two wait, the first may be
 * the one the sentinel first shows in.
 */
static void on_process(void *data)
{
	struct pw_buffer *b;

	(void)data;
	while (!ending && (b = pw_stream_dequeue_buffer(stream)) != NULL) {
		const long long arrived = now();
		const struct spa_meta_header *header = header_of(b);

		counted(header, arrived);
		if (watch_idle(&watch) && !watch.always) {
			unasked++;
			pw_stream_queue_buffer(stream, b);
			continue;
		}
		take(b, header, arrived);
		pw_stream_queue_buffer(stream, b);
		if (watch_idle(&watch))
			run_stream(0);
	}
}

static void on_state_changed(void *data, enum pw_stream_state old, enum pw_stream_state state,
    const char *error)
{
	(void)data, (void)old;
	if (state == PW_STREAM_STATE_ERROR) {
		die("the stream failed: %s", error ? error : "?");
	}
	if (state == PW_STREAM_STATE_UNCONNECTED && !ending)
		die("the stream's source went away");
}

static void on_param_changed(void *data, uint32_t id, const struct spa_pod *param)
{
	uint8_t room[1024];
	struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(room, sizeof room);
	const struct spa_pod *params[2];
	uint32_t types;

	(void)data;
	if (param == NULL || id != SPA_PARAM_Format)
		return;
	if (spa_format_video_raw_parse(param, &info) < 0)
		die("the stream's format cannot be read");
	layout = NULL;
	for (size_t i = 0; i < LAYOUTS; i++)
		if (layouts[i].format == info.format)
			layout = &layouts[i];
	if (layout == NULL)
		die("the stream offers no format of 32-bit RGB");
	sentinel = sentinel_under(byte_mask(layout->red), byte_mask(layout->green),
	    byte_mask(layout->blue));
	dmabuf = spa_pod_find_prop(param, NULL, SPA_FORMAT_VIDEO_modifier) != NULL;
	types = dmabuf ? 1u << SPA_DATA_DmaBuf : 1u << SPA_DATA_MemFd | 1u << SPA_DATA_MemPtr;
	params[0] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
	    SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
	    SPA_POD_CHOICE_RANGE_Int(BUFFERS_MIN * 2, BUFFERS_MIN, BUFFERS_MAX),
	    SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((int)types));
	params[1] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
	    SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
	    SPA_POD_Int(sizeof(struct spa_meta_header)));
	pw_stream_update_params(stream, params, 2);
}

/* A DMA-BUF is mapped here, once, for reading; shared memory the stream maps itself. */
static void on_add_buffer(void *data, struct pw_buffer *b)
{
	struct spa_data *d = &b->buffer->datas[0];
	void *mapped;

	(void)data;
	if (d->type != SPA_DATA_DmaBuf || d->data != NULL)
		return;
	mapped = mmap(NULL, d->maxsize + d->mapoffset, PROT_READ, MAP_SHARED, (int)d->fd, 0);
	if (mapped == MAP_FAILED)
		die("a DMA-BUF frame cannot be mapped: is it laid out in tiles?");
	b->user_data = mapped;
}

static void on_remove_buffer(void *data, struct pw_buffer *b)
{
	struct spa_data *d = &b->buffer->datas[0];

	(void)data;
	if (b->user_data != NULL)
		munmap(b->user_data, d->maxsize + d->mapoffset);
	b->user_data = NULL;
}

static void on_core_info(void *data, const struct pw_core_info *core_info)
{
	(void)data;
	if (core_info->version != NULL)
		snprintf(server_version, sizeof server_version, "%s", core_info->version);
}

static const struct pw_core_events core_events = {
    PW_VERSION_CORE_EVENTS,
    .info = on_core_info,
};

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .add_buffer = on_add_buffer,
    .remove_buffer = on_remove_buffer,
    .process = on_process,
};

/* What the stream may offer: shared memory first; DMA-BUF only laid out row by row. */
static int formats(struct spa_pod_builder *b, const struct spa_pod **params)
{
	for (int i = 0; i < 2; i++) {
		struct spa_pod_frame frame;

		spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
		spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
		    SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
		    SPA_FORMAT_VIDEO_format,
		    SPA_POD_CHOICE_ENUM_Id(LAYOUTS + 1, layouts[0].format, layouts[0].format,
		        layouts[1].format, layouts[2].format, layouts[3].format, layouts[4].format,
		        layouts[5].format, layouts[6].format, layouts[7].format),
		    SPA_FORMAT_VIDEO_size,
		    SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1920, 1080), &SPA_RECTANGLE(1, 1),
		        &SPA_RECTANGLE(SIZE_MAX_SIDE, SIZE_MAX_SIDE)),
		    SPA_FORMAT_VIDEO_framerate,
		    SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(0, 1), &SPA_FRACTION(0, 1),
		        &SPA_FRACTION(RATE_MAX, 1)),
		    0);
		if (i == 1) {
			spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier,
			    SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
			spa_pod_builder_long(b, (int64_t)FORMAT_LINEAR);
		}
		params[i] = spa_pod_builder_pop(b, &frame);
	}
	return 2;
}

/* KWin's answers. */
static void on_cast_closed(void *data, struct zkde_screencast_stream_unstable_v1 *cast)
{
	(void)data, (void)cast;
	die("KWin closed the stream");
}

static void on_cast_created(void *data, struct zkde_screencast_stream_unstable_v1 *cast,
    uint32_t node)
{
	(void)data, (void)cast;
	kwin.node = node;
	kwin.answered = 1;
}

static void on_cast_failed(void *data, struct zkde_screencast_stream_unstable_v1 *cast,
    const char *error)
{
	(void)data, (void)cast;
	die("KWin made no stream: %s", error);
}

static const struct zkde_screencast_stream_unstable_v1_listener cast_listener = {
    on_cast_closed,
    on_cast_created,
    on_cast_failed,
};

static void global(struct wl_registry *registry, uint32_t name, const char *interface,
    uint32_t version)
{
	(void)version;
	if (strcmp(interface, zkde_screencast_unstable_v1_interface.name) == 0)
		kwin.screencast = wl_registry_bind(registry, name,
		    &zkde_screencast_unstable_v1_interface, SCREENCAST_VERSION);
}

static void on_wayland(void *data, int fd, uint32_t mask_)
{
	(void)data, (void)fd;
	if ((mask_ & (SPA_IO_ERR | SPA_IO_HUP)) || wl_display_dispatch(kwin.display) < 0)
		die("KWin went away");
}

/* The node of a stream of KWin's output NAME, made for this program. */
static uint32_t kwin_stream(const char *name)
{
	kwin.display = compositor(global);
	if (kwin.screencast == NULL)
		die("the compositor offers no zkde_screencast_unstable_v1 to this program: KWin "
		    "offers it only to a program that a .desktop file names with "
		    "X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1");
	kwin.cast = zkde_screencast_unstable_v1_stream_output(kwin.screencast,
	    output_named(*name == '\0' ? NULL : name)->proxy,
	    ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
	zkde_screencast_stream_unstable_v1_add_listener(kwin.cast, &cast_listener, NULL);
	while (!kwin.answered)
		if (wl_display_dispatch(kwin.display) < 0)
			die("KWin went away");
	return kwin.node;
}

/* The words on standard input, each arming one more sighting. */
static void on_input(void *data, int fd, uint32_t mask_)
{
	const int idle = watch_idle(&watch);

	(void)data, (void)fd, (void)mask_;
	for (int more = 1; more;)
		more = watch_heard(&watch, 0);
	if (idle && !watch_idle(&watch))
		run_stream(1);
}

static void on_deadline(void *data, uint64_t expirations)
{
	(void)data, (void)expirations;
	if (!watch.cleared)
		die("no frame came");
	finish(1);
}

static void on_terminate(void *data, int signal_number)
{
	(void)data, (void)signal_number;
	if (!watch.cleared)
		die("ended before its first frame came");
	finish(1);
}

int main(int argc, char *argv[])
{
	static struct spa_hook listening, core_listening;
	uint8_t room[2048];
	struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(room, sizeof room);
	const struct spa_pod *params[2];
	const char *output = NULL;
	struct pw_context *context;
	struct pw_core *core;
	struct timespec limit = {0, 0};
	int remote = -1, count;
	long long ns;
	uint32_t node = 0;

	if (argc > 2 && strcmp(argv[1], "-r") == 0) {
		remote = atoi(argv[2]);
		argv += 2, argc -= 2;
	} else if (argc > 2 && strcmp(argv[1], "-k") == 0) {
		output = argv[2];
		argv += 1, argc -= 1;
	}
	if (argc != 7 && argc != 8) {
		fputs("usage: watch_pipewire [-r FD] NODE X Y WIDTH HEIGHT SECONDS [COUNT]\n"
		      "       watch_pipewire -k OUTPUT X Y WIDTH HEIGHT SECONDS [COUNT]\n",
		    stderr);
		return 2;
	}
	watch = watching();
	for (int i = 0; i < 4; i++)
		region[i] = atol(argv[2 + i]);
	ns = limit_ns(argv[6]);
	limit.tv_sec = (time_t)(ns / 1000000000LL);
	limit.tv_nsec = (long)(ns % 1000000000LL);
	if (argc == 8)
		watch.wanted = atol(argv[7]);
	if (region[2] < 0 || region[3] < 0 || (region[2] > 0) != (region[3] > 0) || watch.wanted < 1)
		die("a rectangle or a count that cannot be");

	pw_init(&argc, &argv);
	node = output != NULL ? kwin_stream(output) : (uint32_t)strtoul(argv[1], NULL, 10);
	loop = pw_main_loop_new(NULL);
	/* Blocked here before the context starts a thread that would take it. */
	pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGTERM, on_terminate, NULL);
	context = pw_context_new(pw_main_loop_get_loop(loop), NULL, 0);
	core = remote >= 0 ? pw_context_connect_fd(context, remote, NULL, 0)
	                   : pw_context_connect(context, NULL, 0);
	if (core == NULL)
		die(remote >= 0 ? "the PipeWire remote given cannot be reached"
		                : "no PipeWire server to connect to");
	pw_core_add_listener(core, &core_listening, &core_events, NULL);
	stream = pw_stream_new(core, "powers-bench-watch",
	    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
	        PW_KEY_MEDIA_ROLE, "Screen", NULL));
	pw_stream_add_listener(stream, &listening, &stream_events, NULL);
	count = formats(&builder, params);
	if (pw_stream_connect(stream, PW_DIRECTION_INPUT, node,
	        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, params, (uint32_t)count) < 0)
		die("the stream cannot be connected");
	pw_loop_add_io(pw_main_loop_get_loop(loop), STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false,
	    on_input, NULL);
	if (kwin.display != NULL)
		pw_loop_add_io(pw_main_loop_get_loop(loop), wl_display_get_fd(kwin.display),
		    SPA_IO_IN | SPA_IO_ERR | SPA_IO_HUP, false, on_wayland, NULL);
	pw_loop_update_timer(pw_main_loop_get_loop(loop),
	    pw_loop_add_timer(pw_main_loop_get_loop(loop), on_deadline, NULL), &limit, NULL, false);
	if (kwin.display != NULL)
		wl_display_flush(kwin.display);
	pw_main_loop_run(loop);
	watch_said_looks(&watch);
	printf("looked %ld %lld %lld\nstamps %lld %lld %lld %lld\nsequence %lld %lld\n",
	    watch.looks[0] + watch.looks[1], looking, unasked, stamped, stamps_off, stamp_low,
	    stamp_high, sequenced, dropped);

	pw_stream_destroy(stream);
	pw_core_disconnect(core);
	if (kwin.cast != NULL) {
		zkde_screencast_stream_unstable_v1_close(kwin.cast);
		wl_display_roundtrip(kwin.display);
		wl_display_disconnect(kwin.display);
	}
	return status;
}
