#pragma once

#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

namespace signwall {

// The wall's one window. It paints and wires: start-up, the intake timer, the tiles' clock and the
// operator's menu call into the core, which holds the rules.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    // Runs start-up (FormCreate) for an accepted launch. A start-up error leaves as WallError,
    // after the half-made window has run its destruction handler.
    explicit TfrmMain(const QString& eventId, QWidget* parent = nullptr);
    ~TfrmMain() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate(const QString& eventId);
    void FormDestroy();
    void tmr1Timer();
    void loadBackground(const QString& file);

    QString path; // the program folder, ending in "/"
    QString qdid; // the event id
    std::unique_ptr<PictureList> piclist;
    // Whether the picture list still exists; the poller thread holds its own reference to this flag
    // and stops once it is false, so it never touches the window's state.
    std::shared_ptr<std::atomic<bool>> piclistExists = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PictureFolder> pictureFolder;
    QTimer tmr1;

    QImage background;       // the decoded background picture, at most screen-sized
    QImage backgroundScaled; // `background` stretched to the client area, redrawn on resize
};

} // namespace signwall
