/*
 * wrapper [-p] FIFO DUE RESULT [NAME=VALUE...] PROGRAM [ARGUMENT...]
 *
 * Runs inside the terminal being timed. Once a line comes on FIFO, it runs
 * PROGRAM with the assignments in its environment, its output on this
 * terminal and its standard input a pipe holding a line feed, so that powers
 * ends at its summary. When PROGRAM has ended, it writes the sentinel and a
 * Primary Device Attributes query, and reads the reply with echo and line
 * editing off: a terminal answers only once it has parsed all that came
 * before. Just before the sentinel it writes the line "due" to DUE, a FIFO
 * that the watcher of the screen reads, so that the watcher can wait idle
 * until then: the sentinel cannot show before it is written. RESULT gets the window's size in cells, PROGRAM's exit status, and
 * the times on the monotonic clock, which the whole machine shares, when
 * PROGRAM started, when it ended and when the reply came, in nanoseconds.
 * Then it waits for FIFO to be closed, so that the window stays while the
 * sentinel is looked for on the screen.
 *
 * -p: before ending, print the screen (Media Copy) and wait for that as for
 *     the reply, for a terminal told where to print it.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "stages.h"

#define REPLY_LIMIT 10 /* seconds */
#define PRINT_SCREEN "\033[i"
#define DUE_WORD "due\n"

static char result[4096];
static size_t used;
static const char *result_path;

static void note(const char *format, ...)
{
	va_list ap;
	int n;

	va_start(ap, format);
	n = vsnprintf(result + used, sizeof result - used, format, ap);
	va_end(ap);
	if (n > 0)
		used = used + (size_t)n < sizeof result ? used + (size_t)n : sizeof result - 1;
}

/* RESULT appears whole, or not at all. */
static void finish(void)
{
	char part[4096];
	int fd;

	snprintf(part, sizeof part, "%s.part", result_path);
	fd = open(part, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || write(fd, result, used) != (ssize_t)used || close(fd) != 0 ||
	    rename(part, result_path) != 0) {
		perror(result_path);
		exit(1);
	}
}

static void fail(const char *what)
{
	note("error %s: %s\n", what, strerror(errno));
	finish();
	exit(1);
}

/* Whether a reply of the form ESC [ ? ... c came within the limit. */
static int answered(void)
{
	const long long deadline = now() + REPLY_LIMIT * 1000000000LL;
	int state = 0;

	for (;;) {
		const long long left = deadline - now();
		struct pollfd in = {STDIN_FILENO, POLLIN, 0};
		char buffer[256];
		ssize_t n;

		if (left <= 0)
			return 0;
		n = poll(&in, 1, (int)(left / 1000000) + 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0 || (n = read(STDIN_FILENO, buffer, sizeof buffer)) <= 0)
			return 0;
		for (ssize_t i = 0; i < n; i++) {
			const char c = buffer[i];
			if (state == 3 && c == 'c')
				return 1;
			if (c == '\033')
				state = 1;
			else if ((state == 1 && c == '[') || (state == 2 && c == '?'))
				state++;
			else if (state != 3 || !((c >= '0' && c <= '9') || c == ';'))
				state = 0;
		}
	}
}

/* Writes what is asked, and whether the terminal answered the query after it. */
static int ask(const char *asked)
{
	struct termios saved, quiet;
	int replied;

	if (tcgetattr(STDIN_FILENO, &saved) != 0)
		fail("tcgetattr");
	quiet = saved;
	quiet.c_lflag &= ~(tcflag_t)(ECHO | ICANON);
	quiet.c_cc[VMIN] = 1;
	quiet.c_cc[VTIME] = 0;
	if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
		fail("tcsetattr");
	if (write(STDOUT_FILENO, asked, strlen(asked)) < 0)
		fail("write");
	replied = answered();
	tcsetattr(STDIN_FILENO, TCSANOW, &saved);
	return replied;
}

/* Reads FIFO until a line feed, or to its end. */
static void wait_on(int fifo, int to_end)
{
	char c;
	ssize_t n;

	while ((n = read(fifo, &c, 1)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0 && c == '\n' && !to_end)
			return;
	if (n < 0)
		fail("read FIFO");
	if (!to_end) {
		errno = EPIPE;
		fail("FIFO closed before the line to start");
	}
}

int main(int argc, char *argv[])
{
	struct winsize size;
	long long started, ended;
	int print = 0, first, fifo, due, in[2], status;
	pid_t pid;

	if (argc > 1 && strcmp(argv[1], "-p") == 0) {
		print = 1;
		argv++;
		argc--;
	}
	if (argc < 5) {
		fputs("usage: wrapper [-p] FIFO DUE RESULT [NAME=VALUE...] PROGRAM [ARGUMENT...]\n",
		    stderr);
		return 2;
	}
	result_path = argv[3];
	for (first = 4; first < argc - 1 && strchr(argv[first], '=') != NULL; first++)
		;

	if ((fifo = open(argv[1], O_RDONLY | O_CLOEXEC)) < 0)
		fail(argv[1]);
	if ((due = open(argv[2], O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
		fail(argv[2]);
	wait_on(fifo, 0);
	if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
		fail("TIOCGWINSZ");
	note("size %u %u\n", size.ws_row, size.ws_col);

	if (pipe(in) != 0 || write(in[1], "\n", 1) != 1 || close(in[1]) != 0)
		fail("pipe");
	started = now();
	if ((pid = fork()) < 0)
		fail("fork");
	if (pid == 0) {
		dup2(in[0], STDIN_FILENO);
		close(in[0]);
		for (int i = 4; i < first; i++)
			putenv(argv[i]);
		execvp(argv[first], argv + first);
		perror(argv[first]);
		_exit(127);
	}
	close(in[0]);
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			fail("waitpid");
	ended = now();

	note("status %d\nstarted %lld\nended %lld\n",
	    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), started, ended);
	if (write(due, DUE_WORD, strlen(DUE_WORD)) < 0)
		fail("write DUE");
	if (ask(SENTINEL QUERY))
		note("answered %lld\n", now());
	finish();

	wait_on(fifo, 1);
	if (print)
		ask(PRINT_SCREEN QUERY);
	return 0;
}
