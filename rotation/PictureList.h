#pragma once

#include <QString>
#include <QStringList>

namespace signwall {

class PictureFolder;

// What a tile's picture control holds: the file of the picture it shows and, as its hint, the
// picture name, which the tile cycle copies into the label. Decoding happens when the tile's
// sprite is drawn, at the size it is drawn at; a file that does not decode shows a placeholder.
struct TilePicture {
    QString file;
    QString hint;
};

// The wall's play list (`piclist`): every picture name taken in since start-up, in the order they
// are shown, and the picture cursor `picindex`, the position of the next name to show. Names are
// inserted at the cursor, so the newest picture is always the next one shown; nothing is ever
// removed.
class PictureList {
public:
    int count() const { return int(names_.size()); }
    int cursor() const { return cursor_; }
    const QStringList& names() const { return names_; }

    // Inserts `name` at the cursor; the cursor keeps its value, so `name` is shown next.
    void insertAtCursor(const QString& name);

    // Gives `picture` the name under the cursor (wrapping to the first name when the cursor
    // stands past the end) and its file in `folder`, then moves the cursor on. An empty list
    // leaves `picture` and the cursor as they are.
    //
    // The cursor moves on whether or not the file will decode: a name whose picture is broken
    // must not hold the wall on itself, and its tile still shows the name.
    void ShowNextPicture(TilePicture& picture, const PictureFolder& folder);

private:
    QStringList names_;
    int cursor_ = 0;
};

} // namespace signwall
