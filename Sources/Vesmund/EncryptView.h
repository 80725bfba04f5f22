/*
 * Declares the encryption tool's model and screen: EncryptModel holds the chosen item, the form's
 * fields and the outcome, and EncryptView turns its two signals into scenes and form updates.
 */
#pragma once
// The encryption screen of "Инструменты": encrypt or decrypt one item with a password.
#include "Encryption.h"
#include "Tools.h"

#include <QObject>
#include <QString>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class EncryptModel : public QObject {
    Q_OBJECT
  public:
    // The chosen item and what to do with it; two Modes are equal only when kind, path and header
    // all match.
    struct Mode {
        enum class Kind { encrypt, decrypt };
        Kind kind = Kind::encrypt;
        QString url;
        Encryption::Header header; // decrypt only
        bool operator==(const Mode&) const = default;
    };

    explicit EncryptModel(QObject* parent = nullptr);

    // Empty means nothing is chosen, which shows the intro.
    std::optional<Mode> mode() const { return mode_; }
    QString password() const { return password_; }
    QString repeatPassword() const { return repeatPassword_; }
    QString hint() const { return hint_; }
    bool trashOriginal() const { return trashOriginal_; }
    bool working() const { return working_; }
    std::optional<QString> result() const { return result_; }
    QString resultText() const { return resultText_; }
    std::optional<QString> error() const { return error_; }

    void setPassword(const QString& v);
    void setRepeatPassword(const QString& v);
    void setHint(const QString& v);
    void setTrashOriginal(bool v);

    void pick(const QString& url);
    void run();
    void reset();
    void clearError();

    // The one warning line of the encryption form, if any.
    static std::optional<QString> warning(const QString& password, const QString& repeat);
    // True when the form may start run: a non-empty password and, for encrypting, a matching
    // repeat.
    bool formComplete() const;

  signals:
    // The screen may need to change: work started or ended, an item was picked or reset, or an
    // error came or went.
    void changed();
    // Only the field texts changed (the form keeps its widgets).
    void fieldsChanged();

  private:
    std::optional<Mode> mode_;
    QString password_;
    QString repeatPassword_;
    QString hint_;
    bool trashOriginal_ = false;
    bool working_ = false;
    // Path of the produced file; while set, render shows the done screen.
    std::optional<QString> result_;
    QString resultText_;
    std::optional<QString> error_;
};

class EncryptView : public ToolScreen {
    Q_OBJECT
  public:
    explicit EncryptView(EncryptModel* model, QWidget* parent = nullptr);
    EncryptModel* model() const { return model_; }
    // none is only the starting value, so the first render always builds a scene.
    enum class Screen { none, intro, working, done, form };
    Screen screen() const { return screen_; }

  protected:
    void dropped(const QStringList& paths) override;
    bool busy() const override { return model_->working(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void render();
    void refreshForm();
    EncryptModel* model_;
    Screen screen_ = Screen::none;
    // The Mode the form was built for; render rebuilds the form when the model's mode differs from
    // it.
    std::optional<EncryptModel::Mode> shownMode_;
    QLineEdit* password_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QLineEdit* hint_ = nullptr;
    QCheckBox* trash_ = nullptr;
    QLabel* warning_ = nullptr;
    QPushButton* main_ = nullptr;
};
