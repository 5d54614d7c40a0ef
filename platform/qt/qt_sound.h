// The Qt backend's sound (qt_sound.cpp): the desktop's event sound for each alert, played in a
// process of its own, one alert after the other; the X bell where there is no sound to play.
// Not for program code: nothing outside platform/qt includes it.
#pragma once

#include <QObject>
#include <chrono>
#include <optional>

class QProcess;

class QtSound final : public QObject {
public:
    explicit QtSound(QObject* parent) : QObject(parent) {}

    // One alert, sounded once the loop is back: never holds up the caller.
    void alert();

private:
    void handOver();
    void startPlayer();
    void readAnswers();
    void lost(QProcess* player);
    void release();
    void ring(int alerts);
    void failed(int alerts);

    QProcess* player_ = nullptr;  // while a reminder's alerts play
    int alertsDue_ = 0;           // asked for and not yet handed to the player
    int alertsPlaying_ = 0;       // handed to the player and not yet ended
    std::optional<std::chrono::steady_clock::time_point> failedAt_;
};
