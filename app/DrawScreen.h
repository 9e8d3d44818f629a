#pragma once

#include "app/DrawLayout.h"
#include "draw/DrawRules.h"
#include "wall/PictureCache.h"
#include "wall/TileSprite.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace signwall {

class PictureWorker;

// The lucky draw's screen, over the whole window on the wall's own background. It shows the prize
// the next draw is for, how many of it remain and how many can win; Space or Enter starts a draw
// and stops it; the winners' places roll through the cards of the people in the pool, then settle
// on the winners, large, with their names.
//
// It only shows and asks: who wins comes from the rules (DrawRules), from the seed drawn at the
// start and the pool frozen then, so the moment of the second press only ends the animation. The
// rolling cards are for the room to watch; they come from the same frozen pool, never from past
// winners, and are picked by a generator of their own that decides nothing.
//
// Keys: Left/Right and PageUp/PageDown (a presenter's clicker) choose the prize while nothing
// rolls; Up/Down pick a winner's card; Esc cancels a draw that rolls, else goes back to the wall.
// Right-click (or the menu key) opens its menu: "未到场，重抽" for the winner's card picked or
// under the pointer, "导出中奖名单…", "清空抽奖记录" and "返回签到墙".
class DrawScreen : public QWidget {
    Q_OBJECT

public:
    // What the screen takes from the window: who signed in, and how to show them.
    struct Wiring {
        // The keys of everyone the last complete read of the sign-ins names (each once), and
        // whether there has been such a read.
        std::function<QStringList()> signedIn;
        std::function<bool()> hasRead;
        std::function<QStringList()> hidden; // the keys of the people the operator hid
        // The name to show for a key, and the picture file of its avatar (empty: none yet).
        std::function<QString(const QString& key)> nameOf;
        std::function<QString(const QString& key)> pictureOf;
        // Paints the wall's background into the region.
        std::function<void(QPainter&, const QRegion&)> paintBackground;
        std::function<void()> back; // the operator goes back to the wall
        // The winners' workbook beside the program, written again after every draw.
        QString workbookFile;
    };

    DrawScreen(DrawRules& rules, Wiring wiring, PictureWorker& worker, QWidget* parent);
    ~DrawScreen() override;

    // Shows the screen on the first prize with places left (or the last one).
    void open();
    bool rolling() const { return phase_ == Phase::Rolling; }

    // What it shows, for tests: the header's lines and the names on the places.
    QStringList headerLines() const;
    QStringList placeNames() const;
    // Where the places' cards stand, unturned, in logical pixels.
    QList<QRectF> placeCards() const;
    int selectedPrize() const { return prizeNumber_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Phase { Idle, Rolling, Settled };
    struct PlaceCard {
        QString key;
        std::optional<PictureCache::Key> picture; // none: no avatar file, the placeholder shows
        TileSprite sprite;                        // settled cards only
        qint64 nextChangeMs = 0;                  // rolling cards only
    };

    QString refusal(const DrawRules::Started& started) const;
    void choosePrize(int step);
    void startOrStop();
    void startDraw();
    void stopDraw();
    void cancelDraw();
    void markAbsent(int place);
    void exportWinners();
    void startOver();
    void openMenu(QPoint at, int place);

    void showWinners(const QStringList& keys);
    void layOut(int count);
    void rollStep();
    void refreshPoolSize();
    void pictureDecoded(const PictureCache::Key& key);
    PlaceCard cardFor(const QString& key);
    std::optional<QImage> pictureFor(PlaceCard& card, bool ask);
    void buildSprite(int place);
    QRectF placeRect(int place) const;
    int placeAt(QPointF point) const;
    QString shownName(const QString& key) const;
    QString writeWorkbook(const QString& file) const;
    void say(QString message);

    QRectF headerRect() const;
    QRectF cardsArea() const;
    void paintHeader(QPainter& painter);

    DrawRules& rules_;
    Wiring wiring_;
    Phase phase_ = Phase::Idle;
    int prizeNumber_ = 0;
    std::vector<DrawLayout::Place> places_;
    std::vector<PlaceCard> cards_;
    int picked_ = -1; // the winner's card picked with the keys or a click
    QStringList rollingPool_;
    QString commitment_; // shown while rolling and beside the winners
    QString seed_;       // shown beside the winners
    int drawNumber_ = 0;
    int poolSize_ = 0;
    QString message_; // one line of what happened: a refusal, a small pool, a failed write
    QMenu menu_;
    QTimer rollTimer_;
    QTimer poolTimer_;
    QElapsedTimer sinceStart_;
    std::mt19937 look_; // picks the rolling cards; never a winner
    PictureCache pictures_;
};

} // namespace signwall
