#pragma once

#include "platform/Ui.h"

#include <QStringList>
#include <deque>
#include <optional>

// Stands in for the user in tests: records every alert, and answers the file dialogs
// from queues that a test fills beforehand (an empty queue answers as a cancel).
class RecordingUi : public Ui {
public:
    RecordingUi() { Ui::install(this); }
    ~RecordingUi() override { Ui::install(nullptr); }

    void showAlert(const QString& text) override { alerts.append(text); }
    void beep() override { ++beeps; }
    void bringToFront() override { ++activations; }
    std::optional<QString> chooseFolder(QWidget*) override { return next(folderAnswers); }
    std::optional<QString> chooseSaveFile(QWidget*, const QString& typeName,
                                          const QString& extension,
                                          const QString& defaultName) override {
        saveDialogs.append(typeName + QLatin1Char('|') + extension + QLatin1Char('|') +
                           defaultName);
        return next(saveAnswers);
    }

    QStringList alerts;
    int beeps = 0;
    int activations = 0;
    QStringList saveDialogs; // "filter|extension|default name" per dialog shown
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<std::optional<QString>> saveAnswers;

private:
    static std::optional<QString> next(std::deque<std::optional<QString>>& answers) {
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer.swap(answers.front());
            answers.pop_front();
        }
        return answer;
    }
};
