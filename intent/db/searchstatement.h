// A search statement: SQL text with one positional parameter ("?") for every
// searched value, and those values in order. The values are bound as text and
// never become part of the text. An empty text means the query is refused.
#pragma once

#include <QString>
#include <QStringList>

struct CSearchStatement {
    QString sql;
    QStringList values;

    bool isEmpty() const { return sql.isEmpty(); }
};
