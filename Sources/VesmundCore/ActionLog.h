#pragma once
#include <QString>
#include <mutex>

// The action journal: one JSON line per removal, refusal, failure, eviction or restore.
class ActionLog {
public:
    explicit ActionLog(const QString& folder);
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;

    // The process-wide journal under "~/Library/Application Support/Vesmund".
    static ActionLog& shared();

    QString folder() const { return folder_; }
    QString file() const { return folder_ + QLatin1String("/actions.jsonl"); }

private:
    const QString folder_;
    std::mutex lock;
    static constexpr qint64 maxBytes = 5242880;
};
