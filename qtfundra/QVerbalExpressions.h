#pragma once
#include <QDebug>
#include <QRegularExpression>
#include <QString>

#include <initializer_list>

// Builds a regular expression from readable steps; every builder returns the
// expression so calls chain. Values are inserted as they are, so characters
// with a meaning in regular expressions keep it.
class QVerbalExpressions
{
public:
    QVerbalExpressions() = default;

    QVerbalExpressions& add(const QString& value);
    QVerbalExpressions& startOfLine(bool enable = true);
    QVerbalExpressions& endOfLine(bool enable = true);
    QVerbalExpressions& then(const QString& value);
    QVerbalExpressions& find(const QString& value);
    QVerbalExpressions& maybe(const QString& value);
    QVerbalExpressions& anything();
    QVerbalExpressions& anythingBut(const QString& value);
    QVerbalExpressions& something();
    QVerbalExpressions& somethingBut(const QString& value);
    QVerbalExpressions& lineBreak();
    QVerbalExpressions& br();
    QVerbalExpressions& tab();
    QVerbalExpressions& word();
    QVerbalExpressions& anyOf(const QString& value);
    QVerbalExpressions& any(const QString& value);
    QVerbalExpressions& range(const std::initializer_list<QString>& args);
    // Appends "+" and value; a value beginning with '*' is appended alone.
    QVerbalExpressions& multiple(const QString& value);
    QVerbalExpressions& alt(const QString& value);

    QVerbalExpressions& addModifier(char modifier);
    QVerbalExpressions& removeModifier(char modifier);
    QVerbalExpressions& withAnyCase(bool enable = true);
    QVerbalExpressions& searchOneLine(bool enable = true);
    QVerbalExpressions& searchGlobal(bool enable = true);

    QRegularExpression regularExpression() const;
    bool test(const QString& value) const;
    // Replaces every match in place (without the modifiers); returns a copy.
    QString replace(QString& Text, const QString& value);

    friend QDebug operator<<(QDebug debug, const QVerbalExpressions& expression);

private:
    QString prefixes;
    QString source;
    QString suffixes;
    QString pattern;
    QRegularExpression::PatternOptions modifiers = QRegularExpression::NoPatternOption;
};

QDebug operator<<(QDebug debug, const QVerbalExpressions& expression);
