#pragma once

#include "base/JoinCode.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

class QPainter;

namespace signwall {

// What the wall shows the room over the tiles, when the settings ask for it: the join panel (the
// QR code of the sign-in address on a white rounded panel, a caption under it) in the bottom-right
// corner, and the count "已签到 N 人" in the top-right corner. Each part is drawn once into a
// picture of its own at the window's device pixel ratio, the panel when the window's size or
// ratio changes and the count when N does; painting only copies the part of a picture that lies
// in the dirty region, so a clock step whose tiles stay clear of both costs two rectangle tests.
//
// Both grow with the window's height: at 600 logical pixels (the window's design height) the
// panel is 180 wide. The code's modules are whole device pixels with no smoothing, so the code is
// crisp at any ratio.
class WallOverlay {
public:
    struct Settings {
        QString joinUrl;     // empty: no join panel
        QString joinCaption; // under the code
        bool showCount = false;
    };

    // One part, drawn once.
    struct Part {
        QImage image; // ARGB32 premultiplied, device pixel ratio set; null: not shown
        QRect device; // the client area's device pixels it covers

        bool isNull() const { return image.isNull(); }
        // The smallest logical rectangle that covers `device`; empty for a null part.
        QRect bounds() const;
    };

    WallOverlay() = default; // shows nothing

    // Takes `settings` for a client area of `windowSize` (logical) at `devicePixelRatio` and
    // builds the parts they ask for. Returns the logical region that changed.
    QRegion configure(Settings settings, QSize windowSize, qreal devicePixelRatio);
    // The client area's new size or ratio: the parts are built anew to fit it.
    QRegion resize(QSize windowSize, qreal devicePixelRatio);
    // The number of attendees on the wall. The count's picture is drawn again only when it changes
    // while the count is shown; the region is then where the old and the new one lie.
    QRegion setCount(int count);

    bool isEmpty() const { return join_.isNull() && count_.isNull(); }
    const Settings& settings() const { return settings_; }
    int count() const { return number_; }
    const Part& joinPanel() const { return join_; }
    const Part& countLabel() const { return count_; }
    // The code on the panel, whether or not the panel could be shown (see problem()).
    const JoinCode& joinCode() const { return code_; }
    // Where the code's modules lie, without the quiet zone, in the client area's device pixels,
    // and the side of one module; empty and 0 without a panel.
    QRect codeRect() const;
    int modulePixels() const { return join_.isNull() ? 0 : modulePixels_; }

    // Draws, over what `painter` holds, the parts that overlap `pixels` (device pixels of the
    // client area), clipped to `pixels`.
    void paint(QPainter& painter, const QRect& pixels) const;

private:
    void buildJoinPanel();
    void buildCountLabel();
    QRegion everything() const;
    // Logical pixels of the design window scaled to the device pixels of this one.
    int scaled(double designPixels) const;

    Settings settings_;
    QSize size_;
    qreal dpr_ = 1;
    int number_ = 0;
    JoinCode code_;
    Part join_;
    Part count_;
    QPoint codeOrigin_; // the code's first module, relative to the panel's top-left corner
    int modulePixels_ = 0;
};

} // namespace signwall
