#ifndef MODALHELPER_H
#define MODALHELPER_H

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Modal dialogs run their own event loop inside the handler under test; this
// answers the next one that opens, from inside that loop. Polling stops when
// context is destroyed, so an unanswered poll never outlives the caller's state.
inline void answerNextModal(QObject *context, std::function<void(QWidget *)> answer,
                            int attempts = 3000)
{
    QTimer::singleShot(10, context, [context, answer = std::move(answer), attempts]() mutable {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            answer(modal);
            return;
        }
        if (attempts > 0)
            answerNextModal(context, std::move(answer), attempts - 1);
    });
}

inline void answerNextModal(std::function<void(QWidget *)> answer)
{
    answerNextModal(qApp, std::move(answer));
}

#endif
