// Rebuilding whole server replies from the lines libcurl reports.
#include "platform/ftp/ReplyCollector.h"

#include <gtest/gtest.h>

namespace tarvix::net {
namespace {

// The PASS command comes first so the 530 reply belongs to it. The third line starts with a space,
// so its "530 " cannot close the reply; only "530 Goodbye." ends it. The kept text joins every
// line with CR LF and drops the final line's own ending.
TEST(ReplyCollector, JoinsAMultiLineReplyWithCrLf) {
    ReplyCollector replies;
    replies.onClientCommand("PASS secret\r\n");
    replies.onServerLine("530-Login incorrect.\r\n");
    replies.onServerLine("530-This account is not allowed here.\r\n");
    replies.onServerLine(" 530 is not the end: it does not start the line\r\n");
    replies.onServerLine("530 Goodbye.\r\n");
    // decisiveReply gives the whole reply's code and text once its closing line has arrived.
    EXPECT_EQ(replies.decisiveReply().code, 530);
    EXPECT_EQ(replies.decisiveReply().text,
              "530-Login incorrect.\r\n530-This account is not allowed here.\r\n"
              " 530 is not the end: it does not start the line\r\n530 Goodbye.");
    EXPECT_FALSE(replies.awaitingReply());
}

// A line starting "200 " carries another code than the opening 211, so the reply stays open.
// decisiveReply reports code 0 until a "211 " line closes it.
TEST(ReplyCollector, AnotherCodeInsideAMultiLineReplyDoesNotEndIt) {
    ReplyCollector replies;
    replies.onServerLine("211-Features:\r\n");
    replies.onServerLine("200 looks like an end but is not\r\n");
    EXPECT_EQ(replies.decisiveReply().code, 0);
    replies.onServerLine("211 End\r\n");
    EXPECT_EQ(replies.decisiveReply().code, 211);
}

// After the 550 the client sends QUIT and gets 221. The decisive reply must stay the 550 with its
// own text, not become the later goodbye.
TEST(ReplyCollector, TheGoodbyeOfADroppedConnectionDoesNotHideTheFailure) {
    ReplyCollector replies;
    replies.onClientCommand("RETR missing.txt\r\n");
    replies.onServerLine("550 No such file.\r\n");
    replies.onClientCommand("QUIT\r\n");
    replies.onServerLine("221 Goodbye.\r\n");
    EXPECT_EQ(replies.decisiveReply().code, 550);
    EXPECT_EQ(replies.decisiveReply().text, "550 No such file.");
}

// Replies are tied to the command word before them. Both CWD replies are kept in order and
// lastReplyTo picks the later 550. The 220 greeting precedes any command, and RETR was never sent,
// so it has no reply.
TEST(ReplyCollector, KnowsWhichCommandEachReplyAnswers) {
    ReplyCollector replies;
    replies.onServerLine("220 hello\r\n");
    replies.onClientCommand("FEAT\r\n");
    replies.onServerLine("211-Features:\r\n");
    replies.onServerLine(" MLST type*;size*;\r\n");
    replies.onServerLine("211 End\r\n");
    replies.onClientCommand("PWD\r\n");
    replies.onServerLine("257 \"/\" is current\r\n");
    replies.onClientCommand("CWD /a\r\n");
    replies.onServerLine("250 ok\r\n");
    replies.onClientCommand("CWD b\r\n");
    replies.onServerLine("550 no\r\n");
    ASSERT_TRUE(replies.lastReplyTo("FEAT"));
    EXPECT_EQ(replies.lastReplyTo("FEAT")->text, "211-Features:\r\n MLST type*;size*;\r\n211 End");
    EXPECT_EQ(replies.lastReplyTo("PWD")->code, 257);
    EXPECT_EQ(replies.lastReplyTo("CWD")->code, 550);
    const auto changes = replies.repliesTo("CWD");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].code, 250);
    EXPECT_EQ(changes[1].code, 550);
    EXPECT_FALSE(replies.lastReplyTo("RETR"));
}

// PASV was sent and no line followed it, so a reply is pending, while the decisive reply is still
// the 500 to EPSV.
TEST(ReplyCollector, NoticesACommandStillWaitingForItsReply) {
    ReplyCollector replies;
    replies.onClientCommand("EPSV\r\n");
    replies.onServerLine("500 EPSV not understood\r\n");
    replies.onClientCommand("PASV\r\n");
    EXPECT_TRUE(replies.awaitingReply());
    EXPECT_EQ(replies.decisiveReply().code, 500);
}

// The size is taken from the "(123456 bytes)" part of the 150 line. clear() empties the collector,
// so the second 150, which names no size, gives none.
TEST(ReplyCollector, ReadsTheSizeA150ReplyAnnounces) {
    ReplyCollector replies;
    replies.onServerLine("150 Opening BINARY mode data connection for a.bin (123456 bytes).\r\n");
    EXPECT_EQ(replies.announcedSize(), 123456u);
    replies.clear();
    replies.onServerLine("150 File status okay. About to open data connection.\r\n");
    EXPECT_EQ(replies.announcedSize(), std::nullopt);
}

// "garbage" has no code and "12" only two digits, so neither opens a reply. A bare "226" with
// nothing after it still counts as a whole reply.
TEST(ReplyCollector, IgnoresLinesThatStartNoReply) {
    ReplyCollector replies;
    replies.onServerLine("garbage\r\n");
    replies.onServerLine("12\r\n");
    EXPECT_EQ(replies.decisiveReply().code, 0);
    replies.onServerLine("226\r\n");
    EXPECT_EQ(replies.decisiveReply().code, 226);
}

}  // namespace
}  // namespace tarvix::net
