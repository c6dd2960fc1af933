// The handlers of the client's SMTP commands. Each starts with the client
// window's cursor after the command word and matches the rest of its line
// first; -11974 means the rest did not match (or a server reply could not
// be read) and the command loop answers 501.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

QELError QELProxySMTPHandleEHLO(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleHELO(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleSTARTTLS(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleOVID(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleQUIT(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleNOOP(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleRSET(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleMAIL(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleRCPT(QELProxySMTPContext* smtp);
QELError QELProxySMTPHandleAUTH(QELProxySMTPContext* smtp);
// DATA: reads the message (answering 354 itself), has it processed and
// delivered, and ends the transaction in every case.
QELError QELProxySMTPHandleDATA(QELProxySMTPContext* smtp);
