#include "platform/URLConnection.h"

#include "platform/Guard.h"
#include "platform/RuntimeException.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <memory>

namespace {

// Qt reports an HTTP error status as a reply error too; only the errors below mean that no
// answer came. The status ranges (content 201-299, server 401-499) still carry a body.
bool noAnswer(QNetworkReply::NetworkError error) {
    const int code = int(error);
    const bool httpStatus = (code > 200 && code < 300) || (code > 400 && code < 500);
    return error != QNetworkReply::NoError && !httpStatus;
}

} // namespace

void URLConnection::setRequestHeader(const QByteArray& name, const QString& value) {
    headers_.emplace_back(name, value.toUtf8());
}

std::optional<QString> URLConnection::get(const QUrl& url, std::chrono::milliseconds timeout) {
    QThread* thread = QThread::currentThread();
    if (thread->isInterruptionRequested())
        return std::nullopt;

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers_)
        request.setRawHeader(name, value);
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Qt would otherwise buffer all that arrives, however much, while this thread waits.
    reply->setReadBufferSize(maxBodyBytes);

    QByteArray body;
    bool bodyFull = false;
    bool timedOut = false;
    QEventLoop loop;
    auto readBody = [&] {
        body += reply->read(maxBodyBytes - body.size());
        if (body.size() >= maxBodyBytes) {
            bodyFull = true;
            loop.quit();
        }
    };
    Guard::connect(reply.get(), &QNetworkReply::readyRead, &loop, readBody);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    Guard::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    deadline.start(timeout);
    // A stop that came before exec() still ends it at once: QThread::quit() is remembered.
    loop.exec();

    // Whatever else ended the loop early was a stop as well.
    const bool stopped = !bodyFull && !timedOut && !reply->isFinished();
    if (thread->isInterruptionRequested() || stopped) {
        reply->abort();
        return std::nullopt;
    }
    if (!bodyFull && !timedOut) {
        readBody();
        if (noAnswer(reply->error()))
            throw NetworkException(
                QStringLiteral("%1: %2").arg(url.toString(), reply->errorString()),
                int(reply->error()));
    }
    if (timedOut && !bodyFull)
        throw NetworkException(QStringLiteral("%1: no complete answer within %2 seconds")
                                   .arg(url.toString())
                                   .arg(std::chrono::duration<double>(timeout).count()),
                               int(QNetworkReply::TimeoutError));
    reply->abort();
    return QString::fromUtf8(body);
}
