// What the sounding workflow asks of delivery and of the system clock: the mail queues, telegram
// printing and the clock correction from GPS time. The workflow holds these interfaces; the mail
// sender, the print service and the time service fill them, and tests replace them.
#pragma once

#include <cstdint>

namespace qm {

class TMeteoDataRecords;

// The three send queues, by index.
enum TMailQueueIndex : int32_t { mqFirstPart = 0, mqWholeFlight = 1, mqOnDemand = 2 };

// How the window treats a queue when its moment comes: 0 asks the operator and otherwise leaves a
// notification with a send action, 1 sends at once, 2 leaves the notification without asking.
enum TMailSendMode : int32_t { msmAsk = 0, msmAutomatic = 1, msmNotifyOnly = 2 };

class IFlightMail {
  public:
    virtual ~IFlightMail() = default;
    // The SMTP sender is in use ("smtps.use").
    virtual bool MailInUse() const = 0;
    // The send mode of a queue (`Modes`).
    virtual TMailSendMode QueueMode(TMailQueueIndex queue) const = 0;
    // Builds the letters of a queue from the flight and hands them to the sender.
    virtual void SendTelegramms(TMeteoDataRecords& records, TMailQueueIndex queue) = 0;
};

class ITelegramPrinting {
  public:
    virtual ~ITelegramPrinting() = default;
    // The telegram print command: the operator chooses the printable formats and the printer.
    virtual void PrintTelegramms(TMeteoDataRecords& records) = 0;
};

class ISystemClockCorrection {
  public:
    virtual ~ISystemClockCorrection() = default;
    // Sets the system clock from the time of day of the last GPS packet (the date is kept).
    virtual void CorrectTimeGps(int32_t hour, int32_t minute, int32_t second) = 0;
};

}  // namespace qm
