#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace signwall {

class PictureFolder;

// The wall's play list (`piclist`): every picture name taken in since start-up, in the order they
// are shown, and the picture cursor `picindex`, the position of the next name to show. Names are
// inserted at the cursor, so the newest picture is always the next one shown; nothing is ever
// removed.
class PictureList {
public:
    // A name taken from the list and the path of its file in the picture folder.
    struct Shown {
        QString name;
        QString file;
    };

    int count() const { return int(names_.size()); }
    int cursor() const { return cursor_; }
    const QStringList& names() const { return names_; }

    // Inserts `name` at the cursor; the cursor keeps its value, so `name` is shown next.
    void insertAtCursor(const QString& name);

    // The name under the cursor (wrapping to the first name when the cursor stands past the end)
    // and its file in `folder`, for the tile that shows it next; the cursor then moves on. An
    // empty list gives nothing and leaves the cursor as it is.
    //
    // The cursor moves on whether or not the file will decode: a name whose picture is broken
    // must not hold the wall on itself, and its tile still shows the name.
    std::optional<Shown> ShowNextPicture(const PictureFolder& folder);

private:
    QStringList names_;
    int cursor_ = 0;
};

} // namespace signwall
