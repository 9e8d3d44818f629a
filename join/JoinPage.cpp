#include "join/JoinPage.h"

#include <QUrl>

namespace signwall::JoinPage {

namespace {

QString escaped(const QString& text)
{
    // toHtmlEscaped() leaves the apostrophe; the pages quote attributes with '"' only, but an
    // escaped apostrophe costs nothing.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QByteArray page(const QString& title, const QString& body)
{
    return (QStringLiteral(
                "<!DOCTYPE html>\n"
                "<html lang=\"zh-CN\">\n"
                "<head>\n"
                "<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<title>%4</title>\n"
                "<link rel=\"stylesheet\" href=\"%1\">\n"
                "<script src=\"%2\" defer></script>\n"
                "</head>\n"
                "<body>\n"
                "<main>\n"
                "<h1>%4</h1>\n"
                "%3"
                "</main>\n"
                "</body>\n"
                "</html>\n")
                .arg(QLatin1String(styleSheetPath), QLatin1String(scriptPath), body,
                     escaped(title.isEmpty() ? QStringLiteral("签到") : title)))
        .toUtf8();
}

QString errorLine(const QString& error)
{
    if (error.isEmpty())
        return {};
    return QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(escaped(error));
}

} // namespace

QByteArray form(const QString& title, const QString& eventId, const QString& error,
                const QString& typedName)
{
    // accept="image/*" offers the camera and the photo library on phones; capture= would offer
    // the camera alone.
    return page(
        title, errorLine(error)
                   + QStringLiteral(
                         "<form id=\"join\" method=\"post\" action=\"%1\" "
                         "enctype=\"multipart/form-data\">\n"
                         "<label for=\"name\">姓名</label>\n"
                         "<input id=\"name\" name=\"name\" type=\"text\" required maxlength=\"64\" "
                         "autocomplete=\"name\" value=\"%2\">\n"
                         "<label for=\"photo\">头像</label>\n"
                         "<input id=\"photo\" name=\"photo\" type=\"file\" accept=\"image/*\">\n"
                         "<img id=\"preview\" alt=\"\" hidden>\n"
                         "<progress id=\"progress\" max=\"100\" value=\"0\" hidden></progress>\n"
                         "<button type=\"submit\">签到</button>\n"
                         "</form>\n")
                         .arg(QString::fromLatin1(eventPath(eventId)), escaped(typedName)));
}

QByteArray signedIn(const QString& title, const QString& name, const QString& openid)
{
    return page(title, QStringLiteral("<p class=\"done\">签到成功</p>\n"
                                      "<figure class=\"card\">\n"
                                      "<img src=\"%1\" alt=\"\">\n"
                                      "<figcaption>%2</figcaption>\n"
                                      "</figure>\n")
                           .arg(QString::fromLatin1(avatarPath(openid)), escaped(name)));
}

QByteArray message(const QString& title, const QString& text)
{
    return page(title, errorLine(text));
}

QByteArray eventPath(const QString& eventId)
{
    return "/e/" + QUrl::toPercentEncoding(eventId);
}

QByteArray avatarPath(const QString& openid)
{
    return "/a/" + QUrl::toPercentEncoding(openid) + ".jpg";
}

QString unknownEvent()
{
    return QStringLiteral("没有这个活动");
}

} // namespace signwall::JoinPage
