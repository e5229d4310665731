// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayItem.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

// The glyphs are compiled into this static library, whose resource initialiser the
// linker drops unless something names it.
static void loadIcons() { Q_INIT_RESOURCE(icons); }

namespace tessaloom {
namespace {

// Each symbol of the item: its resource, its name in the desktop's icon theme, and
// whether it is a monochrome glyph (drawn light with a dark outline here; painted in
// the panel's colours by a host that finds the themed icon) or coloured as it is.
struct Symbol {
    const char *name;
    const char *themeName;
    bool monochrome;
};
constexpr Symbol symbols[] = {
    {"viewfinder", "tessaloom-symbolic", true},
    {"record.circle", "tessaloom-recording", false},
};

const Symbol *findSymbol(const QString &name)
{
    for (const Symbol &symbol : symbols)
        if (name == QLatin1String(symbol.name))
            return &symbol;
    return nullptr;
}

// The two tones of a monochrome glyph: a light body reads on dark panels, its dark
// outline on light ones.
constexpr QRgb lightInk = 0xffffffff;
constexpr QRgb darkInk = 0xff1e1e1e;
constexpr int glyphSizes[] = {16, 22, 24, 32, 48, 64};

// `image` (premultiplied ARGB) with its coverage grown by `radius` pixels in every
// direction, in `colour`.
QImage outline(const QImage &image, int radius, QRgb colour)
{
    const int width = image.width(), height = image.height();
    QImage grown(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *out = reinterpret_cast<QRgb *>(grown.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int alpha = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const int sy = y + dy;
                if (sy < 0 || sy >= height)
                    continue;
                const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(sy));
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = x + dx;
                    // A disc, not a square, so corners stay round.
                    if (sx >= 0 && sx < width && dx * dx + dy * dy <= radius * radius + radius)
                        alpha = std::max(alpha, qAlpha(in[sx]));
                }
            }
            out[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha));
        }
    }
    return grown;
}

QPixmap drawGlyph(QSvgRenderer &renderer, int size, bool monochrome)
{
    QImage body(size, size, QImage::Format_ARGB32_Premultiplied);
    body.fill(Qt::transparent);
    {
        QPainter painter(&body);
        renderer.render(&painter);
    }
    if (!monochrome)
        return QPixmap::fromImage(body);
    // One pixel of outline at the 22-pixel size the tray usually asks for, more when larger.
    QImage glyph = outline(body, std::max(1, int(std::lround(size / 22.0))), darkInk);
    QPainter painter(&glyph);
    painter.drawImage(0, 0, body);
    painter.end();
    return QPixmap::fromImage(glyph);
}

// An icon that names its themed counterpart (QIcon::name(), which a StatusNotifier host
// receives as IconName) and draws the pixmaps made from the resources, which every host
// receives too and an XEmbed tray shows.
class GlyphEngine final : public QIconEngine {
public:
    GlyphEngine(QString themeName, QIcon pixmaps) : themeName_(std::move(themeName)), pixmaps_(std::move(pixmaps)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        pixmaps_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmaps_.pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmaps_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return pixmaps_.availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new GlyphEngine(themeName_, pixmaps_); }
    QString key() const override { return QStringLiteral("TessaloomGlyph"); }
    QString iconName() override { return themeName_; }
    bool isNull() override { return pixmaps_.isNull(); }

private:
    QString themeName_;
    QIcon pixmaps_;
};

// The window a mouse button was pressed in, from an event as the X connection delivers
// it (the protocols' fixed wire layouts): a core ButtonPress (code 4, the window at byte
// 12), or XInput 2's, which Qt selects where the server has it (a generic event, code 35,
// of type 4 at byte 8, the window at byte 24). None for any other event.
std::optional<std::uint32_t> buttonPressWindow(const std::uint8_t *event)
{
    constexpr std::uint8_t buttonPress = 4, genericEvent = 35;
    constexpr std::uint16_t xiButtonPress = 4;
    std::uint32_t window = 0;
    switch (event[0] & 0x7f) {
    case buttonPress:
        std::memcpy(&window, event + 12, sizeof window);
        return window;
    case genericEvent: {
        std::uint16_t type = 0;
        std::memcpy(&type, event + 8, sizeof type);
        if (type != xiButtonPress)
            return std::nullopt;
        std::memcpy(&window, event + 24, sizeof window);
        return window;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

TrayItem::TrayItem(QObject *parent) : QObject(parent), menu_(new QMenu)
{
    addCommand(QStringLiteral("Capture Region"), AppCommand::region);
    addCommand(QStringLiteral("Capture Window"), AppCommand::window);
    addCommand(QStringLiteral("Capture Display"), AppCommand::display);
    addCommand(QStringLiteral("Capture History"), AppCommand::history);
    addCommand(QStringLiteral("Settings…"), AppCommand::settings);
    recording_ = addCommand(recordingItemTitle(RecordingState::idle, {}), AppCommand::record);
    menu_->addSeparator();
    quit_ = addCommand(QStringLiteral("Quit Tessaloom"), AppCommand::quit);
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    // Qt matches an action's shortcut through the widgets that show the action, and an
    // open pop-up menu that nothing else holds is not one of them: the menu takes the
    // key itself.
    menu_->installEventFilter(this);

    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_);
    setIcon(QStringLiteral("viewfinder"));
    icon_->setToolTip(QStringLiteral("Tessaloom"));
    // A left click opens the menu too, as the only thing the item offers.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            popUpMenu();
    });
    // On X11 a tray that starts later takes an item that was shown; elsewhere only the
    // StatusNotifier host found at start serves, and Qt would only warn.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11 || available())
        icon_->show();
    if (x11)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayItem::~TrayItem()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    delete menu_;
}

bool TrayItem::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString TrayItem::noTrayMessage()
{
    const QString otherWays =
        QStringLiteral("use the history window, the command line (tessaloom --help) or the shortcuts.");
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("no tray on this desktop yet; the icon appears when one starts. Until then ") + otherWays;
    return QStringLiteral("this desktop shows no tray items; ") + otherWays;
}

QString TrayItem::toolTip() const { return icon_->toolTip(); }

QIcon TrayItem::icon() const { return icon_->icon(); }

bool TrayItem::isShown() const { return icon_->isVisible(); }

QAction *TrayItem::addCommand(const QString &title, AppCommand command)
{
    QAction *action = menu_->addAction(title);
    connect(action, &QAction::triggered, this, [this, command] { emit triggered(command); });
    return action;
}

QString TrayItem::recordingItemTitle(RecordingState state, const QString &elapsed)
{
    switch (state) {
    case RecordingState::idle:
        return QStringLiteral("Record Screen…");
    case RecordingState::preparing:
    case RecordingState::countdown:
    case RecordingState::starting:
        return QStringLiteral("Cancel Recording");
    case RecordingState::recording:
        return QStringLiteral("Stop Recording — ") + elapsed;
    case RecordingState::finalizing:
        return QStringLiteral("Finalizing Recording…");
    case RecordingState::awaitingSave:
        return QStringLiteral("Save Recording…");
    }
    return {};
}

void TrayItem::showRecording(RecordingState state, const QString &elapsed)
{
    const bool recording = state == RecordingState::recording;
    setIcon(recording ? QStringLiteral("record.circle") : QStringLiteral("viewfinder"));
    icon_->setToolTip(recording ? QStringLiteral("Tessaloom recording ") + elapsed : QStringLiteral("Tessaloom"));
    recording_->setText(recordingItemTitle(state, elapsed));
}

void TrayItem::setIcon(const QString &name)
{
    if (name == iconName_)
        return;
    iconName_ = name;
    icon_->setIcon(glyph(name));
}

void TrayItem::popUpMenu()
{
    if (!menu_->isVisible())
        menu_->popup(QCursor::pos());
}

bool TrayItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == menu_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (QKeySequence(key->keyCombination()) == quit_->shortcut()) {
            menu_->close();
            quit_->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool TrayItem::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Without a modal window Qt delivers the click itself.
    if (eventType != "xcb_generic_event_t" || !QGuiApplication::modalWindow())
        return false;
    const std::optional<std::uint32_t> window = buttonPressWindow(static_cast<const std::uint8_t *>(message));
    if (!window)
        return false;
    // The embedded icon is a window of its own, which Qt makes when a tray takes it.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys") && widget->internalWinId() == WId(*window)) {
            // Qt still drops the blocked click; the menu opens once it has.
            QMetaObject::invokeMethod(this, &TrayItem::popUpMenu, Qt::QueuedConnection);
            break;
        }
    }
    return false;
}

QString TrayItem::themeName(const QString &name)
{
    const Symbol *symbol = findSymbol(name);
    return symbol ? QString::fromLatin1(symbol->themeName) : QString();
}

QIcon TrayItem::glyph(const QString &name)
{
    loadIcons();
    const Symbol *symbol = findSymbol(name);
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!symbol || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    if (symbol->monochrome)
        svg.replace("#000000", QColor(lightInk).name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QIcon pixmaps;
    for (int size : glyphSizes)
        pixmaps.addPixmap(drawGlyph(renderer, size, symbol->monochrome));
    return QIcon(new GlyphEngine(QString::fromLatin1(symbol->themeName), pixmaps));
}

} // namespace tessaloom
