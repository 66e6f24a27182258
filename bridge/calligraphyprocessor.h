#ifndef CALLIGRAPHYPROCESSOR_H
#define CALLIGRAPHYPROCESSOR_H

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>

class CalligraphyProcessorPrivate;

// One character of the text the module read, in reading order.
struct RecognizedCharacter
{
    QString text;
    double probability = 0.0;
    QRect box; // in the pixels of the picture that was recognized
    bool uncertain = false;
    bool corrected = false;
};

// What the last recognition read, as the module's optional last_recognition()
// gives it; empty when the module has no such function or gave nothing usable.
struct RecognitionRecord
{
    QString text;
    QString sourceTitle;
    QString sourceAuthor;
    QList<RecognizedCharacter> characters;

    bool isEmpty() const { return text.isEmpty(); }
};

// The application's handle on the embedded recognizer. Construction starts the
// interpreter (once per process), loads NumPy and the module; it throws
// std::runtime_error with a message for the user when a step fails.
class CalligraphyProcessor
{
public:
    CalligraphyProcessor();
    ~CalligraphyProcessor();

    CalligraphyProcessor(const CalligraphyProcessor &) = delete;
    CalligraphyProcessor &operator=(const CalligraphyProcessor &) = delete;

    // Recognizes input. On success output and ids are replaced together; on failure
    // it throws std::runtime_error and leaves both untouched.
    void process(const QImage &input, QImage &output, QList<int> &ids);

    // The text read by the last process() that succeeded.
    const RecognitionRecord &lastRecognition() const;

private:
    std::unique_ptr<CalligraphyProcessorPrivate> d;
};

#endif
