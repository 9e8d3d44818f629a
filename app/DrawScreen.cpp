#include "app/DrawScreen.h"

#include "app/HandlerGuard.h"
#include "base/System.h"
#include "base/WallError.h"
#include "draw/DrawJournal.h"
#include "draw/DrawRules.h"
#include "draw/DrawWinners.h"
#include "draw/NameMask.h"
#include "wall/TileLayout.h"
#include "wall/TileLook.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace signwall {

namespace {

// How often a rolling place shows another card: fast enough to be a blur of faces, slow enough
// that each face is seen. The places change at their own moments, so a frame repaints a few.
constexpr int kFrameMs = 16;
constexpr int kChangeMs = 90;
constexpr int kChangeJitterMs = 60;
// Decodes asked of the picture worker at once while rolling: the rolling cards take whoever is
// decoded, so the worker only needs to stay ahead of the screen, never to catch up with the pool.
constexpr std::size_t kDecodesAhead = 4;
// Rolling cards are drawn from this many bytes of decoded avatars (some 300 at 1080p with 50
// places): a pool of thousands still rolls within a bounded memory.
constexpr qint64 kPictureBytes = 64ll * 1024 * 1024;
// One winner is large, not the whole screen.
constexpr double kMaxScale = 3.2;
// The names on the draw's cards are larger than the wall's, to be read from the back of the room.
constexpr double kLabelScale = 1.4;
constexpr QRgb kPrizeColour = 0xFFFFD54F;
constexpr QRgb kPickedColour = 0xFFFFB300;

} // namespace

DrawScreen::DrawScreen(DrawRules& rules, Wiring wiring, PictureWorker& worker, QWidget* parent)
    : QWidget(parent), rules_(rules), wiring_(std::move(wiring)), menu_(this),
      look_(std::random_device{}()),
      pictures_(worker, 4096, kPictureBytes,
                [this](const PictureCache::Key& key) { pictureDecoded(key); })
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    rollTimer_.setInterval(kFrameMs);
    rollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&rollTimer_, &QTimer::timeout, this, [this] { guarded(this, [this] { rollStep(); }); });
    poolTimer_.setInterval(1000);
    connect(&poolTimer_, &QTimer::timeout, this,
            [this] { guarded(this, [this] { refreshPoolSize(); }); });
    sinceStart_.start();
    hide();
}

DrawScreen::~DrawScreen() = default;

void DrawScreen::open()
{
    const DrawPrize* next = rules_.currentPrize();
    const auto& prizes = rules_.settings().prizes;
    prizeNumber_ = next ? next->number : (prizes.empty() ? 0 : prizes.back().number);
    phase_ = Phase::Idle;
    message_.clear();
    commitment_.clear();
    seed_.clear();
    if (!rules_.problem().isEmpty())
        message_ = rules_.problem();
    refreshPoolSize();
    showWinners({});
    setGeometry(parentWidget() ? parentWidget()->rect() : rect());
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    poolTimer_.start();
}

// --- what the screen shows ---

QStringList DrawScreen::headerLines() const
{
    QStringList lines;
    const DrawPrize* prize = rules_.settings().prize(prizeNumber_);
    lines << (prize ? prize->name : QStringLiteral("抽奖"));
    QString counts = prize ? QStringLiteral("剩余 %1 名 · 奖池 %2 人")
                                 .arg(rules_.remaining(prizeNumber_))
                                 .arg(poolSize_)
                           : QStringLiteral("奖池 %1 人").arg(poolSize_);
    if (phase_ != Phase::Idle && drawNumber_ > 0)
        counts += QStringLiteral(" · 第 %1 轮").arg(drawNumber_);
    lines << counts;
    if (phase_ == Phase::Rolling)
        lines << QStringLiteral("本轮校验码 %1").arg(commitment_);
    else if (phase_ == Phase::Settled)
        lines << QStringLiteral("本轮校验码 %1 · 种子 %2").arg(commitment_, seed_);
    else
        lines << QStringLiteral("按空格键开始");
    if (!message_.isEmpty())
        lines << message_;
    return lines;
}

QStringList DrawScreen::placeNames() const
{
    QStringList names;
    for (const PlaceCard& card : cards_)
        names << shownName(card.key);
    return names;
}

QList<QRectF> DrawScreen::placeCards() const
{
    QList<QRectF> cards;
    for (const DrawLayout::Place& p : places_)
        cards << p.card();
    return cards;
}

QString DrawScreen::shownName(const QString& key) const
{
    const QString name = System::displayText(wiring_.nameOf(key));
    return rules_.settings().maskNames ? maskName(name) : name;
}

void DrawScreen::say(QString message)
{
    message_ = std::move(message);
    update(headerRect().toAlignedRect());
}

void DrawScreen::refreshPoolSize()
{
    if (phase_ == Phase::Rolling)
        return;
    const int size = wiring_.hasRead() ? rules_.poolSize(wiring_.signedIn(), wiring_.hidden()) : 0;
    if (size != poolSize_) {
        poolSize_ = size;
        update(headerRect().toAlignedRect());
    }
}

// --- geometry ---

QRectF DrawScreen::headerRect() const
{
    const double h = std::clamp(height() * 0.2, 84.0, 300.0);
    return QRectF(0, 0, width(), h);
}

QRectF DrawScreen::cardsArea() const
{
    const QRectF header = headerRect();
    return QRectF(0, header.bottom(), width(), std::max(0.0, height() - header.bottom()));
}

void DrawScreen::layOut(int count)
{
    places_ = DrawLayout::places(cardsArea(), count, kMaxScale);
}

QRectF DrawScreen::placeRect(int place) const
{
    // The card, its shadow and the picked card's outline.
    const double reach = TileLayout::shadowReach + 4;
    return places_[std::size_t(place)].card().adjusted(-reach, -reach, reach, reach);
}

int DrawScreen::placeAt(QPointF point) const
{
    for (int i = 0; i < int(places_.size()); ++i) {
        if (places_[std::size_t(i)].card().contains(point))
            return i;
    }
    return -1;
}

void DrawScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut(int(cards_.size()));
    for (int i = 0; i < int(cards_.size()); ++i) {
        cards_[std::size_t(i)] = cardFor(cards_[std::size_t(i)].key);
        if (phase_ != Phase::Rolling)
            buildSprite(i);
    }
    update();
}

// --- cards ---

DrawScreen::PlaceCard DrawScreen::cardFor(const QString& key)
{
    PlaceCard card;
    card.key = key;
    const QString file = wiring_.pictureOf(key);
    if (!file.isEmpty() && !places_.empty())
        card.picture = PictureCache::keyOf(
            file, TileSprite::pictureSize(places_.front().scale, devicePixelRatioF()));
    return card;
}

std::optional<QImage> DrawScreen::pictureFor(PlaceCard& card, bool ask)
{
    if (!card.picture)
        return QImage(); // no avatar yet: the placeholder
    std::optional<QImage> picture = pictures_.find(*card.picture);
    if (!picture && ask)
        pictures_.request(*card.picture);
    return picture;
}

void DrawScreen::buildSprite(int place)
{
    PlaceCard& card = cards_[std::size_t(place)];
    TileLook look;
    look.picture = pictureFor(card, true);
    look.name = shownName(card.key);
    look.scale = places_[std::size_t(place)].scale;
    look.shadowOpacity = 0.6;
    look.labelScale = kLabelScale;
    card.sprite = TileSprite::build(look, devicePixelRatioF());
}

void DrawScreen::pictureDecoded(const PictureCache::Key& key)
{
    if (phase_ == Phase::Rolling)
        return; // the next change of a place takes it
    for (int i = 0; i < int(cards_.size()); ++i)
        if (cards_[std::size_t(i)].picture == key) {
            buildSprite(i);
            update(placeRect(i).toAlignedRect());
        }
}

void DrawScreen::showWinners(const QStringList& keys)
{
    QStringList shown = keys;
    if (phase_ == Phase::Idle) // the prize's winners who were there, in the order drawn
        for (const DrawWin& win : rules_.state().winnersOf(prizeNumber_))
            if (!win.absent)
                shown << win.key;
    layOut(int(shown.size()));
    cards_.clear();
    for (const QString& key : shown)
        cards_.push_back(cardFor(key));
    for (int i = 0; i < int(cards_.size()); ++i)
        buildSprite(i);
    picked_ = -1;
    update();
}

// --- a draw ---

QString DrawScreen::refusal(const DrawRules::Started& started) const
{
    using Refusal = DrawRules::Refusal;
    switch (started.refusal) {
    case Refusal::None:
        break;
    case Refusal::NotReady:
        if (rules_.status() == DrawRules::Status::AllDrawn)
            return QStringLiteral("所有奖项都已抽完");
        return QStringLiteral("抽奖暂不可用：") + started.message;
    case Refusal::PrizeDrawn:
        return QStringLiteral("本奖项已全部抽出，按 ← → 换一个奖项");
    case Refusal::NoKeys:
        return QStringLiteral("还没有人签到");
    case Refusal::EmptyPool:
        return QStringLiteral("奖池已空：签到的人都已中奖、被隐藏或未到场");
    case Refusal::NoRandomness:
        return QStringLiteral("系统给不出随机数，无法抽奖");
    case Refusal::JournalUnwritable:
        return QStringLiteral("抽奖记录无法写入，本轮没有开始：") + started.message;
    }
    return started.message;
}

void DrawScreen::startOrStop()
{
    if (phase_ == Phase::Rolling)
        stopDraw();
    else
        startDraw();
}

void DrawScreen::startDraw()
{
    if (!wiring_.hasRead()) {
        say(QStringLiteral("还没有读到签到名单，请稍候再抽"));
        return;
    }
    const DrawRules::Started started =
        rules_.start(wiring_.signedIn(), wiring_.hidden(), prizeNumber_);
    if (!started.ok()) {
        say(refusal(started));
        return;
    }
    drawNumber_ = started.draw;
    commitment_ = started.shownCommitment;
    seed_.clear();
    poolSize_ = started.poolSize;
    rollingPool_ = rules_.state().openDraw ? rules_.state().openDraw->pool : QStringList();
    message_ = started.drawn < started.asked
                   ? QStringLiteral("奖池只有 %1 人，本轮全部抽出").arg(started.drawn)
                   : QString();
    phase_ = Phase::Rolling;
    picked_ = -1;
    layOut(started.drawn);
    cards_.assign(std::size_t(started.drawn), PlaceCard());
    const qint64 now = sinceStart_.elapsed();
    for (PlaceCard& card : cards_)
        card.nextChangeMs = now; // every place shows a card at the first step
    rollStep();
    rollTimer_.start();
    update();
}

void DrawScreen::rollStep()
{
    if (phase_ != Phase::Rolling || rollingPool_.isEmpty())
        return;
    std::uniform_int_distribution<qsizetype> anyone(0, rollingPool_.size() - 1);
    std::uniform_int_distribution<int> jitter(0, kChangeJitterMs);
    const qint64 now = sinceStart_.elapsed();
    for (int i = 0; i < int(cards_.size()); ++i) {
        PlaceCard& card = cards_[std::size_t(i)];
        if (card.nextChangeMs > now)
            continue;
        // A face whose avatar is decoded, where one of a few tries finds it; the others are
        // asked for, for a later change.
        PlaceCard next;
        for (int attempt = 0; attempt < 3; ++attempt) {
            next = cardFor(rollingPool_[anyone(look_)]);
            if (pictureFor(next, pictures_.decoding() < kDecodesAhead))
                break;
        }
        next.nextChangeMs = now + kChangeMs + jitter(look_);
        card = std::move(next);
        update(placeRect(i).toAlignedRect());
    }
    // Keep the worker a little ahead of the screen.
    for (int ahead = 0; pictures_.decoding() < kDecodesAhead && ahead < 2; ++ahead) {
        PlaceCard wanted = cardFor(rollingPool_[anyone(look_)]);
        pictureFor(wanted, true);
    }
}

void DrawScreen::stopDraw()
{
    const DrawRules::Stopped stopped = rules_.stop();
    if (!stopped.ok()) {
        // Nothing is shown that the journal does not hold: the draw rolls on, and the next press
        // tries again.
        say(QStringLiteral("中奖结果无法写入抽奖记录，再按一次空格键重试：") + stopped.error);
        return;
    }
    rollTimer_.stop();
    phase_ = Phase::Settled;
    seed_ = stopped.seed;
    refreshPoolSize(); // the winners have left it
    showWinners(stopped.winners);
    const QString error = writeWorkbook(wiring_.workbookFile);
    if (!error.isEmpty())
        say(error);
}

void DrawScreen::cancelDraw()
{
    const QString error = rules_.cancel();
    if (!error.isEmpty()) {
        say(QStringLiteral("抽奖记录无法写入：") + error);
        return;
    }
    rollTimer_.stop();
    phase_ = Phase::Idle;
    message_ = QStringLiteral("第 %1 轮已取消").arg(drawNumber_);
    refreshPoolSize();
    showWinners({});
}

void DrawScreen::markAbsent(int place)
{
    const QString key = cards_[std::size_t(place)].key;
    const DrawWin* win = rules_.state().winOf(key);
    const int prize = win ? win->prizeNumber : prizeNumber_;
    const QString error = rules_.markAbsent(key);
    if (!error.isEmpty()) {
        say(QStringLiteral("抽奖记录无法写入：") + error);
        return;
    }
    prizeNumber_ = prize;
    phase_ = Phase::Idle;
    message_ = QStringLiteral("%1 未到场：按空格键为空出的名额重抽").arg(shownName(key));
    refreshPoolSize();
    showWinners({});
    const QString written = writeWorkbook(wiring_.workbookFile);
    if (!written.isEmpty())
        say(written);
}

void DrawScreen::choosePrize(int step)
{
    const int count = int(rules_.settings().prizes.size());
    if (count == 0)
        return;
    prizeNumber_ = std::clamp(prizeNumber_ + step, 1, count);
    phase_ = Phase::Idle;
    message_.clear();
    showWinners({});
}

QString DrawScreen::writeWorkbook(const QString& file) const
{
    return DrawWinners::write(file, rules_.state(), wiring_.nameOf);
}

void DrawScreen::exportWinners()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("导出中奖名单"),
                                                folder + QStringLiteral("/中奖名单.xlsx"),
                                                QStringLiteral("Excel 工作簿 (*.xlsx)"));
    if (file.isEmpty())
        return;
    if (!file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        file += QStringLiteral(".xlsx");
    const QString error = writeWorkbook(file);
    if (!error.isEmpty())
        throw WallError(error);
}

void DrawScreen::startOver()
{
    const auto answer =
        QMessageBox::question(this, QStringLiteral("清空抽奖记录"),
                              QStringLiteral("清空抽奖记录，从第一个奖项重新开始？\n"
                                             "原有的记录和中奖名单会改名保留，不会删除。"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QString movedTo;
    const QString error = rules_.startOver(&movedTo);
    if (!error.isEmpty())
        throw WallError(error);
    // The workbook of the old journal goes aside with it; the new one starts empty.
    QString kept;
    if (System::isRegularFile(wiring_.workbookFile))
        kept = DrawJournal::moveAside(wiring_.workbookFile, QDateTime::currentDateTime());
    if (kept.isEmpty())
        kept = writeWorkbook(wiring_.workbookFile);
    open();
    say(kept.isEmpty() ? QStringLiteral("抽奖记录已清空，原记录已改名保留")
                       : QStringLiteral("抽奖记录已清空；中奖名单：") + kept);
}

// --- input ---

void DrawScreen::keyPressEvent(QKeyEvent* event)
{
    guarded(this, [&] {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!event->isAutoRepeat())
                startOrStop();
            break;
        case Qt::Key_Escape:
            if (phase_ == Phase::Rolling)
                cancelDraw();
            else if (wiring_.back)
                wiring_.back();
            break;
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            if (phase_ != Phase::Rolling)
                choosePrize(-1);
            break;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
            if (phase_ != Phase::Rolling)
                choosePrize(+1);
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (phase_ != Phase::Rolling && !cards_.empty()) {
                const int count = int(cards_.size());
                const int step = event->key() == Qt::Key_Down ? 1 : -1;
                const int old = picked_;
                picked_ =
                    picked_ < 0 ? (step > 0 ? 0 : count - 1) : (picked_ + step + count) % count;
                if (old >= 0)
                    update(placeRect(old).toAlignedRect());
                update(placeRect(picked_).toAlignedRect());
            }
            break;
        case Qt::Key_Menu: {
            const QPoint at = picked_ >= 0 ? placeRect(picked_).center().toPoint() : QPoint(0, 0);
            openMenu(mapToGlobal(at), picked_);
            break;
        }
        default:
            QWidget::keyPressEvent(event);
        }
    });
}

void DrawScreen::mouseReleaseEvent(QMouseEvent* event)
{
    guarded(this, [&] {
        if (phase_ == Phase::Rolling)
            return;
        const int place = placeAt(event->position());
        if (event->button() == Qt::LeftButton) {
            const int old = picked_;
            picked_ = place;
            if (old >= 0)
                update(placeRect(old).toAlignedRect());
            if (place >= 0)
                update(placeRect(place).toAlignedRect());
        } else if (event->button() == Qt::RightButton) {
            openMenu(event->globalPosition().toPoint(), place >= 0 ? place : picked_);
        }
    });
}

void DrawScreen::openMenu(QPoint at, int place)
{
    if (phase_ == Phase::Rolling)
        return;
    menu_.clear();
    if (place >= 0 && place < int(cards_.size())) {
        const DrawWin* win = rules_.state().winOf(cards_[std::size_t(place)].key);
        if (win && !win->absent) {
            picked_ = place;
            update(placeRect(place).toAlignedRect());
            connect(menu_.addAction(QStringLiteral("未到场，重抽")), &QAction::triggered, this,
                    [this, place] { guarded(this, [&] { markAbsent(place); }); });
            menu_.addSeparator();
        }
    }
    connect(menu_.addAction(QStringLiteral("导出中奖名单…")), &QAction::triggered, this,
            [this] { guarded(this, [this] { exportWinners(); }); });
    connect(menu_.addAction(QStringLiteral("清空抽奖记录")), &QAction::triggered, this,
            [this] { guarded(this, [this] { startOver(); }); });
    menu_.addSeparator();
    connect(menu_.addAction(QStringLiteral("返回签到墙")), &QAction::triggered, this, [this] {
        guarded(this, [this] {
            if (wiring_.back)
                wiring_.back();
        });
    });
    menu_.popup(at);
}

// --- painting ---

void DrawScreen::paintHeader(QPainter& painter)
{
    const QRectF header = headerRect();
    painter.fillRect(header, QColor(0, 0, 0, 150));
    const QStringList lines = headerLines();
    const double h = header.height();
    QFont big = font();
    big.setPixelSize(std::max(12, int(h * 0.34)));
    big.setBold(true);
    QFont small = font();
    small.setPixelSize(std::max(10, int(h * 0.12)));

    painter.setFont(big);
    painter.setPen(QColor::fromRgba(kPrizeColour));
    const QRectF title(header.left(), header.top() + h * 0.04, header.width(), h * 0.44);
    painter.drawText(title, Qt::AlignCenter, lines.value(0));
    painter.setFont(small);
    painter.setPen(Qt::white);
    double y = title.bottom();
    const double lineH = h * 0.16;
    for (int i = 1; i < lines.size(); ++i, y += lineH)
        painter.drawText(QRectF(header.left() + 8, y, header.width() - 16, lineH),
                         Qt::AlignCenter | Qt::TextSingleLine, lines[i]);
}

void DrawScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    wiring_.paintBackground(painter, event->region());
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform
                           | QPainter::TextAntialiasing);
    if (event->region().intersects(headerRect().toAlignedRect()))
        paintHeader(painter);

    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < int(cards_.size()) && i < int(places_.size()); ++i) {
        const QRect bounds = placeRect(i).toAlignedRect();
        if (!event->region().intersects(bounds))
            continue;
        const DrawLayout::Place& place = places_[std::size_t(i)];
        PlaceCard& card = cards_[std::size_t(i)];
        if (phase_ == Phase::Rolling) {
            if (card.key.isEmpty())
                continue;
            TileLook look;
            look.picture = pictureFor(card, false);
            look.name = shownName(card.key);
            look.labelScale = kLabelScale;
            painter.save();
            painter.translate(place.topLeft);
            painter.scale(place.scale, place.scale);
            TileSprite::paintCard(painter, look);
            painter.restore();
        } else if (!card.sprite.isNull()) {
            const QRect pixels = card.sprite.deviceRect(place.topLeft);
            painter.drawImage(QRectF(QPointF(pixels.topLeft()) / dpr, QSizeF(pixels.size()) / dpr),
                              card.sprite.image());
        }
        if (i == picked_ && phase_ != Phase::Rolling) {
            painter.setPen(QPen(QColor::fromRgba(kPickedColour), 4));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(place.card().adjusted(-3, -3, 3, 3),
                                    TileLayout::cornerRadius * place.scale,
                                    TileLayout::cornerRadius * place.scale);
        }
    }
}

} // namespace signwall
