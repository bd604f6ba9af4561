#include <QtTest>
#include <optional>

#include "tunnel/engine/generation.h"

class EngineGenerationTest : public QObject {
    Q_OBJECT

private slots:
    void everyLaterRunOvertakesEarlierTokens() {
        Generation generation;
        const auto first = generation.advance();
        const auto looked = generation.current();
        QVERIFY(!first.overtaken());
        QVERIFY(!looked.overtaken());  // looking does not begin a run

        const auto second = generation.advance();
        QVERIFY(first.overtaken());
        QVERIFY(looked.overtaken());
        QVERIFY(!second.overtaken());
        QVERIFY(!generation.current().overtaken());
    }

    // An operation that resumes after its owner is gone must find itself overtaken and stop there.
    void tokenOutlivingItsGenerationIsOvertaken() {
        std::optional<Generation::Token> token;
        {
            Generation generation;
            token = generation.advance();
            QVERIFY(!token->overtaken());
        }
        QVERIFY(token->overtaken());
    }
};

QTEST_GUILESS_MAIN(EngineGenerationTest)
#include "test_engine_generation.moc"
