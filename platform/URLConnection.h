#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// One plain HTTP GET that blocks the calling worker thread until the answer is in. It runs an
// event loop of its own for Qt's network access, so the thread needs none.
//
// The time-out bounds the whole request, not just a silence between two bytes, and only the
// first maxBodyBytes of the body are read: a host that drips its answer or never ends it can
// neither hold the thread nor fill the memory.
class URLConnection {
public:
    static constexpr qint64 maxBodyBytes = 64 * 1024;

    void setRequestHeader(const QByteArray& name, const QString& value);

    // The response body read as UTF-8, at most maxBodyBytes of it, whatever the HTTP status;
    // redirections are not followed. Throws NetworkException when no complete answer came
    // within the time-out (unknown host, refused or broken connection, no HTTP answer).
    // Returns nothing when the calling QThread is told to stop (requestInterruption(), then
    // quit()), as it is when the program quits.
    std::optional<QString> get(const QUrl& url, std::chrono::milliseconds timeout);

private:
    std::vector<std::pair<QByteArray, QByteArray>> headers_;
};
