/*
 * Starts an X server for tests as a child process: Xvfb, or Xorg with the dummy driver when RandR
 * outputs and a growable screen are needed. It learns the display number through -displayfd and
 * can export that number as DISPLAY. stop restores DISPLAY and ends the server. The xroot
 * functions each open a short-lived Connection, then read or change the root window, its
 * background pixmap properties, desktop-type windows, the screen size or the RandR monitors. They
 * turn server images into QImage through toImage. Connection counts X protocol errors instead of
 * letting Xlib's default handler exit the process, and most functions return an empty result or
 * false once any error has been counted.
 */
#include "tests/support/xvfb/XvfbServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Xlib last: its macros collide with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace testsupport {

namespace {

// Writes the message only when the caller passed a place for it, and always returns false so that
// callers can return the call directly.
bool fail(QString* error, const QString& text) {
    if (error != nullptr)
        *error = text;
    return false;
}

// A connection for the length of one query, with protocol errors counted instead of fatal.
class Connection {
public:
    explicit Connection(const QString& name) {
        m_display = XOpenDisplay(name.toLocal8Bit().constData());
        if (m_display != nullptr) {
            // The counter is static and shared by every Connection, so opening one also zeroes it
            // for any other connection still open, for example during setRetainedBackground's call
            // to screenSize.
            s_errors = 0;
            m_previous = XSetErrorHandler(&handler);
        }
    }
    ~Connection() {
        if (m_display != nullptr) {
            // The sync comes before the old handler is restored, so errors from requests still in
            // flight reach the counting handler and not the previous one.
            XSync(m_display, False);
            XSetErrorHandler(m_previous);
            XCloseDisplay(m_display);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return m_display; }
    explicit operator bool() const { return m_display != nullptr; }
    Window root() const { return DefaultRootWindow(m_display); }
    // XSync makes a round trip, so the server has reported errors for every earlier request before
    // the count is read.
    bool clean() {
        XSync(m_display, False);
        return s_errors == 0;
    }

private:
    // Returning 0 lets Xlib carry on; the error is only counted.
    static int handler(Display*, XErrorEvent*) {
        ++s_errors;
        return 0;
    }
    Display* m_display = nullptr;
    XErrorHandler m_previous = nullptr;
    static inline int s_errors = 0;
};

// For each channel, the mask is shifted down past its trailing zero bits, and what remains is the
// channel's largest value. The channel is then scaled to 0–255. For example, red_mask 0xff0000
// gives shift 16 and maximum 255, and 0xf800 gives shift 11 and maximum 31, so a red field of 31
// maps to 255.
QImage toImage(XImage* ximage) {
    QImage image(ximage->width, ximage->height, QImage::Format_RGB32);
    const unsigned long masks[3] = {ximage->red_mask, ximage->green_mask, ximage->blue_mask};
    int shifts[3] = {0, 0, 0};
    int maxima[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        unsigned long m = masks[c];
        while (m != 0 && (m & 1) == 0) {
            m >>= 1;
            ++shifts[c];
        }
        maxima[c] = int(m);
    }
    for (int y = 0; y < ximage->height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < ximage->width; ++x) {
            const unsigned long pixel = XGetPixel(ximage, x, y);
            int channel[3];
            for (int c = 0; c < 3; ++c)
                channel[c] =
                    maxima[c] == 0 ? 0 : int(((pixel & masks[c]) >> shifts[c]) * 255 / maxima[c]);
            line[x] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return image;
}

// The geometry is read first because XGetImage needs the width and height. Any X error at either
// step yields a null QImage.
QImage drawableImage(Connection& connection, Drawable drawable) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(connection.get(), drawable, &root, &x, &y, &width, &height, &border, &depth) ==
            0 ||
        !connection.clean())
        return {};
    XImage* ximage = XGetImage(connection.get(), drawable, 0, 0, width, height, AllPlanes, ZPixmap);
    if (ximage == nullptr || !connection.clean())
        return {};
    // A pixmap has no visual of its own: its pixels are laid out as the screen's.
    if (ximage->red_mask == 0) {
        Visual* visual = DefaultVisual(connection.get(), DefaultScreen(connection.get()));
        ximage->red_mask = visual->red_mask;
        ximage->green_mask = visual->green_mask;
        ximage->blue_mask = visual->blue_mask;
    }
    // toImage copies the pixels, after which the Xlib image is freed.
    QImage image = toImage(ximage);
    XDestroyImage(ximage);
    return image;
}

} // namespace

XvfbServer::~XvfbServer() {
    // stop both restores DISPLAY and ends the server, so neither outlives the object.
    stop();
}

bool XvfbServer::start(QSize size, QString* error) {
    // A server that is already running is stopped first, so starting again replaces it.
    stop();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return fail(error, QStringLiteral("Xvfb is not installed: apt-get install -y xvfb"));
    // Requests depth 24 for screen 0. For example, QSize(800, 600) gives "800x600x24".
    const QByteArray screen =
        QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "x24";
    // -noreset keeps the server unchanged when its last client leaves, and -nolisten tcp leaves
    // only local connections. launch adds -displayfd in front of these arguments.
    return launch(xvfb, {"-noreset", "-nolisten", "tcp", "-screen", "0", screen}, error);
}

bool XvfbServer::startWithOutputs(QSize size, QString* error, QSize room) {
    stop();
    // room is the Virtual size of the screen, the largest that setScreenSize can later grow it to.
    // When room is empty, it defaults to the starting size.
    if (room.isEmpty())
        room = size;
    const QString xorg = QStandardPaths::findExecutable(QStringLiteral("Xorg"));
    if (xorg.isEmpty() ||
        !QFileInfo::exists(QStringLiteral("/usr/lib/xorg/modules/drivers/dummy_drv.so")))
        return fail(error, QStringLiteral("Xorg's dummy driver is not installed: apt-get install "
                                          "-y xserver-xorg-core xserver-xorg-video-dummy"));
    if (geteuid() != 0)
        return fail(error, QStringLiteral("Xorg with a configuration of its own runs as root"));
    // The temporary directory holds the configuration and Xorg's log. It stays in m_files until
    // stop, so xorgErrors can still read the log, and releasing it removes both files.
    m_files = std::make_unique<QTemporaryDir>();
    QFile config(m_files->filePath(QStringLiteral("xorg.conf")));
    if (!m_files->isValid() || !config.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("cannot write the X server's configuration"));
    // The only mode is the requested size, for example "1024x768", while the Virtual line sets
    // room.
    const QByteArray mode =
        QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
    // No input devices of its own (the tests' pointer and keyboard are XTEST's), and no console
    // to switch to.
    config.write("Section \"Device\"\n  Identifier \"card\"\n  Driver \"dummy\"\n"
                 "  VideoRam 65536\nEndSection\n"
                 "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n"
                 "  VertRefresh 5.0-200.0\nEndSection\n"
                 "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"card\"\n"
                 "  Monitor \"monitor\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
                 "    Depth 24\n    Modes \"" +
                 mode + "\"\n    Virtual " + QByteArray::number(room.width()) + ' ' +
                 QByteArray::number(room.height()) +
                 "\n  EndSubSection\nEndSection\n"
                 "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                 "  Option \"DontVTSwitch\" \"true\"\nEndSection\n");
    config.close();
    // Both -config and -logfile point into the temporary directory.
    return launch(xorg,
                  {"-noreset", "-nolisten", "tcp", "-config", config.fileName().toLocal8Bit(),
                   "-logfile", m_files->filePath(QStringLiteral("Xorg.log")).toLocal8Bit()},
                  error);
}

// Returns up to the last 20 "(EE)" lines of Xorg's log, with the time stamps removed. It returns
// an empty string when no Xorg configuration was written or the log cannot be opened.
QString XvfbServer::xorgErrors() const {
    if (!m_files)
        return {};
    QFile log(m_files->filePath(QStringLiteral("Xorg.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList errors;
    for (QByteArray line : log.readAll().split('\n')) {
        // After the time stamp, "[  12.345] ".
        if (line.startsWith('[') && line.contains("] "))
            line = line.mid(line.indexOf("] ") + 2);
        // The length check skips lines that are a bare "(EE)" with nothing after it.
        if (line.startsWith("(EE)") && line.trimmed().size() > 4)
            errors.append(QString::fromLocal8Bit(line.trimmed()));
    }
    // With 25 error lines, mid(5) keeps the last 20; with fewer than 20, mid(0) keeps them all.
    return errors.mid(std::max<qsizetype>(0, errors.size() - 20)).join(QLatin1Char('\n'));
}

bool XvfbServer::launch(const QString& server, const QList<QByteArray>& arguments, QString* error) {
    // The pipe is close-on-exec, so only the write end, which the child explicitly clears, reaches
    // the server.
    const QString serverName = QFileInfo(server).fileName();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(error, QStringLiteral("pipe failed"));
    // Everything the child needs is prepared before fork: it only execs.
    const QByteArray program = server.toLocal8Bit();
    // argv[0] is the server's file name alone, not its full path.
    const QByteArray name = serverName.toLocal8Bit();
    // The write end's descriptor number, as text, is the argument to -displayfd.
    const QByteArray fd = QByteArray::number(fds[1]);
    // The argv pointers point into QByteArrays that stay alive until execv in the child.
    std::vector<char*> argv{const_cast<char*>(name.constData()), const_cast<char*>("-displayfd"),
                            const_cast<char*>(fd.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail(error, QStringLiteral("fork failed"));
    }
    if (pid == 0) {
        fcntl(fds[1], F_SETFD, 0); // the write end goes to the server
        // All three standard streams go to /dev/null, so the server's output does not mix with the
        // tests' output.
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execv(program.constData(), argv.data());
        // If execv fails, the child exits at once. That closes the only other write end of the
        // pipe, so the parent's read sees end of file and reports that the server did not start.
        _exit(127);
    }
    // The parent closes its own write end; otherwise end of file would never arrive when the
    // server dies.
    close(fds[1]);
    // m_pid is recorded before the wait, so stop can end a server that never answers.
    m_pid = pid;
    // The server writes its display number once it accepts clients.
    QByteArray number;
    QDeadlineTimer deadline(30000);
    // Reads until a newline, for example "1\n", for at most 30 seconds in total across all reads.
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 1)));
        // A signal interrupting poll is not a failure; the wait simply resumes with the remaining
        // time.
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout (0) or a poll error ends the wait without a display number.
        if (ready <= 0)
            break;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, n);
    }
    close(fds[0]);
    if (!number.endsWith('\n')) {
        // Xorg's reasons are in its log, which goes with it.
        const QString errors = xorgErrors();
        // Ends the server that did not answer. This also removes the temporary directory, which is
        // why the log was read first.
        stop();
        return fail(error, serverName + QStringLiteral(" did not start") +
                               (errors.isEmpty() ? QString() : QStringLiteral(": ") + errors));
    }
    // For example, "1\n" becomes ":1".
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbServer::stop() {
    // DISPLAY is put back first, even when no server is running, so the environment is restored
    // whatever the server's state.
    if (m_exported) {
        if (m_previousDisplay)
            qputenv("DISPLAY", *m_previousDisplay);
        else
            qunsetenv("DISPLAY");
        m_exported = false;
        m_previousDisplay.reset();
    }
    if (m_pid <= 0)
        return;
    // Sends SIGTERM, then polls every 5 ms for up to 10 seconds. After that, SIGKILL and a
    // blocking waitpid reap the server.
    kill(m_pid, SIGTERM);
    kill(m_pid, SIGCONT); // a server that a test stopped ends too
    QDeadlineTimer deadline(10000);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        QThread::msleep(5);
    }
    // With the pid cleared, a second stop returns right after the DISPLAY check.
    m_pid = 0;
    m_display.clear();
    m_files.reset();
}

void XvfbServer::exportDisplay() {
    // The earlier DISPLAY is saved only on the first export, so repeated exports do not overwrite
    // it with the test display. An unset DISPLAY is recorded by leaving m_previousDisplay empty,
    // and stop then unsets it again.
    if (!m_exported) {
        if (qEnvironmentVariableIsSet("DISPLAY"))
            m_previousDisplay = qgetenv("DISPLAY");
        m_exported = true;
    }
    qputenv("DISPLAY", m_display.toLocal8Bit());
}

namespace xroot {

// Reads the named property of the root window. It returns a value only when the property holds
// exactly one 32-bit item of type PIXMAP.
std::optional<unsigned long> pixmapProperty(const QString& display, const char* name) {
    Connection connection(display);
    if (!connection)
        return {};
    const Atom property = XInternAtom(connection.get(), name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> result;
    // A length of 1 fetches at most one 32-bit item. Xlib hands format-32 data back as longs,
    // hence the unsigned long read below.
    if (XGetWindowProperty(connection.get(), connection.root(), property, 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_PIXMAP && format == 32 && count == 1)
            result = *reinterpret_cast<unsigned long*>(data);
        // Whatever type came back, the returned buffer is freed.
        XFree(data);
    }
    return result;
}

// The size of a window or pixmap; nothing when the server refused the request.
static std::optional<QSize> drawableSize(Connection& connection, Drawable drawable) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    const Status status =
        XGetGeometry(connection.get(), drawable, &root, &x, &y, &width, &height, &border, &depth);
    if (status == 0 || !connection.clean())
        return {};
    return QSize(int(width), int(height));
}

std::optional<QSize> pixmapSize(const QString& display, unsigned long pixmap) {
    Connection connection(display);
    if (!connection)
        return {};
    return drawableSize(connection, pixmap);
}

QImage pixmapImage(const QString& display, unsigned long pixmap) {
    Connection connection(display);
    if (!connection)
        return {};
    return drawableImage(connection, pixmap);
}

QImage rootWindowImage(const QString& display) {
    Connection connection(display);
    if (!connection)
        return {};
    return drawableImage(connection, connection.root());
}

// Builds an image the size of the root window that is black everywhere except at the given points.
// Each point is fetched with its own 1×1 XGetImage, points outside the screen are skipped, and any
// X error makes the whole result null.
QImage rootWindowPoints(const QString& display, const QList<QPoint>& points) {
    Connection connection(display);
    if (!connection)
        return {};
    const std::optional<QSize> size = drawableSize(connection, connection.root());
    if (!size)
        return {};
    QImage image(*size, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (const QPoint& at : points) {
        if (!image.rect().contains(at))
            continue;
        XImage* ximage = XGetImage(connection.get(), connection.root(), at.x(), at.y(), 1, 1,
                                   AllPlanes, ZPixmap);
        if (ximage == nullptr || !connection.clean())
            return {};
        // toImage converts the 1×1 image with the same mask handling as whole images.
        image.setPixel(at, toImage(ximage).pixel(0, 0));
        XDestroyImage(ximage);
    }
    return image;
}

QImage rootPixmapImage(const QString& display) {
    // The result is a null image when _XROOTPMAP_ID is unset or does not hold a single pixmap.
    const auto pixmap = pixmapProperty(display, "_XROOTPMAP_ID");
    return pixmap ? pixmapImage(display, *pixmap) : QImage();
}

QSize screenSize(const QString& display) {
    Connection connection(display);
    if (!connection)
        return {};
    return drawableSize(connection, connection.root()).value_or(QSize());
}

// A retained pixmap of one colour as the root's background, named in each of `properties`.
static unsigned long setRetainedBackground(const QString& display, const QColor& colour,
                                           std::initializer_list<const char*> properties) {
    // Returns the new pixmap's id, or 0 when the connection fails or any X error occurred.
    Connection connection(display);
    if (!connection)
        return 0;
    Display* d = connection.get();
    // With RetainPermanent, the pixmap and the root's background remain after this connection
    // closes, so the ids stored in the properties stay valid. killClientOf can remove them later.
    XSetCloseDownMode(d, RetainPermanent);
    const int screen = DefaultScreen(d);
    // screenSize opens a second connection of its own to read the root's size.
    const QSize size = screenSize(display);
    const Pixmap pixmap = XCreatePixmap(d, connection.root(), unsigned(size.width()),
                                        unsigned(size.height()), unsigned(DefaultDepth(d, screen)));
    XColor xcolour;
    // Multiplying by 257 widens 8-bit channels to X's 16-bit ones: 255 becomes 65535 and 128
    // becomes 32896.
    xcolour.red = quint16(colour.red() * 257);
    xcolour.green = quint16(colour.green() * 257);
    xcolour.blue = quint16(colour.blue() * 257);
    xcolour.flags = DoRed | DoGreen | DoBlue;
    // XAllocColor fills xcolour.pixel with the pixel value that the fill below then uses.
    XAllocColor(d, DefaultColormap(d, screen), &xcolour);
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetForeground(d, gc, xcolour.pixel);
    XFillRectangle(d, pixmap, gc, 0, 0, unsigned(size.width()), unsigned(size.height()));
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, connection.root(), pixmap);
    // Clearing the root repaints it with the new background straight away.
    XClearWindow(d, connection.root());
    // The id is copied into an unsigned long because Xlib takes format-32 property data as longs.
    unsigned long value = pixmap;
    for (const char* name : properties)
        XChangeProperty(d, connection.root(), XInternAtom(d, name, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    return connection.clean() ? pixmap : 0;
}

unsigned long setForeignWallpaper(const QString& display, const QColor& colour) {
    // Stores the same pixmap under both _XROOTPMAP_ID and ESETROOT_PMAP_ID.
    return setRetainedBackground(display, colour, {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"});
}

unsigned long setSetrootWallpaper(const QString& display, const QColor& colour) {
    return setRetainedBackground(display, colour, {"_XSETROOT_ID"});
}

// Creates one black window per rectangle, typed _NET_WM_WINDOW_TYPE_DESKTOP, with WM_CLASS name
// and class both set to wmClass. The windows are kept after the connection closes. The result is
// empty when any X error occurred, even if some windows were made.
QList<unsigned long> mapDesktopWindows(const QString& display, const QList<QRect>& rects,
                                       const QByteArray& wmClass, qint64 pid) {
    Connection connection(display);
    if (!connection)
        return {};
    Display* d = connection.get();
    XSetCloseDownMode(d, RetainPermanent);
    QList<unsigned long> windows;
    for (const QRect& rect : rects) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
        const Window window =
            XCreateWindow(d, connection.root(), rect.x(), rect.y(), unsigned(rect.width()),
                          unsigned(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel, &attributes);
        const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
        // A pid of 0 or less leaves _NET_WM_PID unset.
        if (pid > 0) {
            const unsigned long value = static_cast<unsigned long>(pid);
            XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        }
        // The class hint needs non-const char pointers, so it uses a local copy of wmClass.
        QByteArray name = wmClass;
        XClassHint hint;
        hint.res_name = name.data();
        hint.res_class = name.data();
        XSetClassHint(d, window, &hint);
        XMapWindow(d, window);
        windows.append(window);
    }
    return connection.clean() ? windows : QList<unsigned long>();
}

unsigned long mapDesktopWindow(const QString& display, const QRect& rect, const QByteArray& wmClass,
                               qint64 pid) {
    // value(0, 0) turns an empty result into 0.
    return mapDesktopWindows(display, {rect}, wmClass, pid).value(0, 0);
}

// Gets a window with exactly the id asked for by creating windows until one receives it, making at
// most 4096 tries. It stops with 0 as soon as an id passes the target. Windows created along the
// way are destroyed. The found window is made override-redirect, mapped on top and kept after the
// connection closes.
unsigned long mapWindowWithId(const QString& display, unsigned long id, const QRect& rect) {
    Connection connection(display);
    if (!connection)
        return 0;
    Display* d = connection.get();
    QList<Window> others;
    Window found = 0;
    // Ids are handed out in order from the start of the connection's range.
    for (int made = 0; made < 4096 && found == 0; ++made) {
        const Window window =
            XCreateSimpleWindow(d, connection.root(), rect.x(), rect.y(), unsigned(rect.width()),
                                unsigned(rect.height()), 0, 0, BlackPixel(d, DefaultScreen(d)));
        if (window == id)
            found = window;
        else if (window > id)
            break;
        else
            others.append(window);
    }
    // Only the extra windows are destroyed, and this happens before the close-down mode changes,
    // so none of them is retained.
    for (const Window window : others)
        XDestroyWindow(d, window);
    if (found == 0 || !connection.clean())
        return 0;
    XSetWindowAttributes attributes{};
    // An override-redirect window is not taken over by a window manager, so it stays at the given
    // rectangle.
    attributes.override_redirect = True;
    XChangeWindowAttributes(d, found, CWOverrideRedirect, &attributes);
    XMapRaised(d, found);
    XSetCloseDownMode(d, RetainPermanent);
    return connection.clean() ? found : 0;
}

namespace {

// The shown windows of type _NET_WM_WINDOW_TYPE_DESKTOP, at most three levels below the root.
QList<Window> shownDesktopWindows(Display* d, Window root) {
    // Searches breadth-first. Each pass lists the children of the previous pass's viewable
    // windows, for four passes starting from the root.
    const Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    QList<Window> found;
    QList<Window> level{root};
    for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
        QList<Window> next;
        for (const Window parent : level) {
            Window rootReturn = 0;
            Window parentReturn = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(d, parent, &rootReturn, &parentReturn, &children, &count) == 0)
                continue;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                // Children that fail to answer or are not viewable are skipped, and they are not
                // searched further because they never reach next.
                if (XGetWindowAttributes(d, children[i], &attributes) == 0 ||
                    attributes.map_state != IsViewable)
                    continue;
                next.append(children[i]);
                Atom type = 0;
                int format = 0;
                unsigned long items = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                bool isDesktop = false;
                // Reads up to eight atoms of the window's type list.
                if (XGetWindowProperty(d, children[i], typeAtom, 0, 8, False, XA_ATOM, &type,
                                       &format, &items, &after, &data) == Success &&
                    data != nullptr && format == 32) {
                    // A window counts as a desktop when any of its type atoms is the desktop type.
                    for (unsigned long k = 0; k < items; ++k)
                        isDesktop =
                            isDesktop || reinterpret_cast<unsigned long*>(data)[k] == desktop;
                }
                if (data != nullptr)
                    XFree(data);
                if (isDesktop)
                    found.append(children[i]);
            }
            if (children != nullptr)
                XFree(children);
        }
        level = next;
    }
    return found;
}

} // namespace

// Returns the res_name of the first desktop window found that has a class hint, or an empty string
// when there is none.
QString desktopWindowClass(const QString& display) {
    Connection connection(display);
    if (!connection)
        return {};
    Display* d = connection.get();
    for (const Window window : shownDesktopWindows(d, connection.root())) {
        XClassHint hint{};
        if (XGetClassHint(d, window, &hint) != 0) {
            const QString name = QString::fromLocal8Bit(hint.res_name);
            XFree(hint.res_name);
            XFree(hint.res_class);
            return name;
        }
    }
    return {};
}

// Positions are translated to root coordinates, because a window's own x and y are relative to its
// parent, which may be a frame.
QList<QRect> desktopWindowRects(const QString& display) {
    Connection connection(display);
    if (!connection)
        return {};
    Display* d = connection.get();
    QList<QRect> rects;
    for (const Window window : shownDesktopWindows(d, connection.root())) {
        XWindowAttributes attributes;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (XGetWindowAttributes(d, window, &attributes) != 0 &&
            XTranslateCoordinates(d, window, connection.root(), 0, 0, &x, &y, &child) != 0)
            rects.append(QRect(x, y, attributes.width, attributes.height));
    }
    return rects;
}

// XKillClient closes the connection of the client that owns the resource id. For a client kept
// with RetainPermanent, such as the windows and pixmaps made above, this destroys its resources.
void killClientOf(const QString& display, unsigned long id) {
    Connection connection(display);
    if (connection)
        XKillClient(connection.get(), id);
}

// Resizes the root through RandR while keeping the physical size in proportion. For example, 1024
// px over 270 mm resized to 2048 px gives 540 mm.
bool setScreenSize(const QString& display, QSize size) {
    Connection connection(display);
    if (!connection)
        return false;
    Display* d = connection.get();
    const int screen = DefaultScreen(d);
    // Keep the dots per inch.
    const int mmWidth = DisplayWidthMM(d, screen) * size.width() / DisplayWidth(d, screen);
    const int mmHeight = DisplayHeightMM(d, screen) * size.height() / DisplayHeight(d, screen);
    // A screen cannot be smaller than its lit outputs: switch off those that would stick out.
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, connection.root())) {
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, resources->crtcs[i]);
            // A CRTC whose mode is 0 is already off. Only lit CRTCs that reach past the new width
            // or height are switched off.
            if (crtc != nullptr && crtc->mode != 0 &&
                (crtc->x + int(crtc->width) > size.width() ||
                 crtc->y + int(crtc->height) > size.height()))
                XRRSetCrtcConfig(d, resources, resources->crtcs[i], CurrentTime, 0, 0, 0,
                                 RR_Rotate_0, nullptr, 0);
            if (crtc != nullptr)
                XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
    }
    XRRSetScreenSize(d, connection.root(), size.width(), size.height(), mmWidth, mmHeight);
    // True only when no X error occurred and the root's geometry now matches the requested size.
    return connection.clean() && screenSize(display) == size;
}

// Deletes every monitor the server did not make itself, then adds one monitor per rectangle, named
// TEST-0, TEST-1 and so on. Only the first one carries all the outputs the old monitors listed.
// With two rectangles, TEST-0 has the outputs and TEST-1 has none. Succeeds when the number of
// active monitors equals the number of rectangles.
bool setMonitors(const QString& display, const QList<QRect>& monitors) {
    Connection connection(display);
    if (!connection)
        return false;
    Display* d = connection.get();
    int count = 0;
    XRRMonitorInfo* existing = XRRGetMonitors(d, connection.root(), False, &count);
    // The server's own monitor follows its output; a monitor of ours naming that output hides it.
    QList<RROutput> outputs;
    for (int i = 0; i < count; ++i) {
        for (int o = 0; o < existing[i].noutput; ++o)
            outputs.append(existing[i].outputs[o]);
        if (!existing[i].automatic)
            XRRDeleteMonitor(d, connection.root(), existing[i].name);
    }
    if (existing != nullptr)
        XRRFreeMonitors(existing);
    for (int i = 0; i < monitors.size(); ++i) {
        // Room for outputs is allocated only for the first monitor.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(d, i == 0 ? int(outputs.size()) : 0);
        monitor->name =
            XInternAtom(d, QByteArray("TEST-" + QByteArray::number(i)).constData(), False);
        monitor->x = monitors[i].x();
        monitor->y = monitors[i].y();
        monitor->width = monitors[i].width();
        monitor->height = monitors[i].height();
        // The physical size in millimetres is set to a quarter of the size in pixels.
        monitor->mwidth = monitors[i].width() / 4;
        monitor->mheight = monitors[i].height() / 4;
        if (i == 0)
            for (int o = 0; o < outputs.size(); ++o)
                monitor->outputs[o] = outputs[o];
        XRRSetMonitor(d, connection.root(), monitor);
        XRRFreeMonitors(monitor);
    }
    if (!connection.clean())
        return false;
    int after = 0;
    // Passing True for get_active counts only active monitors, which is what the count is compared
    // with.
    XRRMonitorInfo* now = XRRGetMonitors(d, connection.root(), True, &after);
    if (now != nullptr)
        XRRFreeMonitors(now);
    return after == monitors.size();
}

// Returns the window's rectangle in root coordinates. The result is an empty rectangle when the id
// is 0, the window is not viewable, or its parent is the root itself.
QRect dockedRect(const QString& display, unsigned long window) {
    Connection connection(display);
    if (!connection || window == 0)
        return {};
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XWindowAttributes attributes{};
    if (XQueryTree(connection.get(), window, &root, &parent, &children, &count) == 0 ||
        XGetWindowAttributes(connection.get(), window, &attributes) == 0)
        return {};
    if (children != nullptr)
        XFree(children);
    int x = 0;
    int y = 0;
    Window child = 0;
    if (parent == root || attributes.map_state != IsViewable ||
        XTranslateCoordinates(connection.get(), window, root, 0, 0, &x, &y, &child) == 0)
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

// Counts the pixels for which sameColour holds; a null image gives 0.
int countNear(const QImage& image, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += sameColour(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// Every channel must be within tolerance, and alpha is ignored. With tolerance 2, (12,18,30)
// matches (10,20,30), but (13,20,30) does not.
bool sameColour(QRgb actual, const QColor& expected, int tolerance) {
    return std::abs(qRed(actual) - expected.red()) <= tolerance &&
           std::abs(qGreen(actual) - expected.green()) <= tolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

} // namespace xroot

} // namespace testsupport
