#ifndef CALLIGRAPHYPROCESSOR_H
#define CALLIGRAPHYPROCESSOR_H

#include <QImage>
#include <QList>

#include <memory>

class CalligraphyProcessorPrivate;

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

private:
    std::unique_ptr<CalligraphyProcessorPrivate> d;
};

#endif
