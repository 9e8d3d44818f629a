#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace signwall {

class PictureFolder;

// The wall's play list (`piclist`): every picture name taken in since start-up, in the order they
// are shown, and the picture cursor `picindex`, the position of the next name to show. Names are
// inserted at the cursor, so the newest picture is always the next one shown. The list shrinks
// only when the operator hides a name: it is taken out and kept out for the rest of the run.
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

    // Takes `name` off the wall for the rest of the run: out of the list, letter case aside (as
    // the picture folder compares its file names), with the cursor kept on the name that was to
    // come next, or on the one after it when that was `name`. The intake tick then refuses the
    // name's staged copies. Whether the name was not hidden before.
    bool hide(const QString& name);
    bool isHidden(const QString& name) const { return hiddenKeys_.contains(name.toCaseFolded()); }
    // The hidden names in the order they were hidden, each in the spelling it was first hidden in.
    const QStringList& hiddenNames() const { return hidden_; }

private:
    QStringList names_;
    int cursor_ = 0;
    QStringList hidden_;
    QSet<QString> hiddenKeys_; // case-folded
};

} // namespace signwall
