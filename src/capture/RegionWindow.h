// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

class QScreen;

namespace tessaloom {

class RegionView;

// One screen's overlay during a region selection: a borderless window above
// everything, covering `geometry` (global points) on `screen`, whose content is a
// RegionView. Created, shown and closed by RegionSelector on the GUI thread.
class RegionWindow : public QWidget {
public:
    RegionWindow(QScreen *screen, const QRect &geometry, QImage backdrop);

    RegionView *view() const { return view_; }
    QScreen *targetScreen() const { return screen_; }

private:
    QScreen *screen_;
    RegionView *view_;
};

} // namespace tessaloom
