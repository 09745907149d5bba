#pragma once

#include "platform/web/Page.h"
#include "platform/web/PageDelegate.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// A page delegate whose answers the test sets: at first it lets everything
// load and shows what it can. Answers it is told to hold are kept for the
// test to give (or drop) later. It records what the page's event list does
// not show: the arguments.
class RecordingPageDelegate : public PageDelegate {
public:
    struct Failure {
        WebFrame frame;
        LoadPhase phase;
        LoadError error;
        WebRequest failedRequest;
    };

    // Answers.
    std::function<NavigationPolicy(const NavigationAction&)> navigationPolicy
        = [](const NavigationAction&) { return NavigationPolicy::Use; };
    NavigationPolicy newWindowPolicy = NavigationPolicy::Ignore;
    std::function<ResponseDecision(const WebResponse&)> responseDecision
        = [](const WebResponse&) { return ResponseDecision::use(); };
    HttpHeaders headersToSet;
    std::vector<std::string> cancelledURLs;
    std::function<Page*(Page& opener, const WebRequest&)> createPage = [](Page&, const WebRequest&) { return nullptr; };
    bool confirmAnswer = true;
    std::optional<std::string> promptAnswer;
    std::vector<std::string> chosenFiles;
    std::function<AuthenticationAnswer(const AuthenticationChallenge&)> authenticationAnswer
        = [](const AuthenticationChallenge&) { return AuthenticationAnswer::cancel(); };
    std::function<std::vector<ContextMenuItem>(std::vector<ContextMenuItem>)> contextMenu
        = [](std::vector<ContextMenuItem> items) { return items; };
    bool takesKeys = false;
    // Runs inside every hook call, after the recording (a test closes the
    // page there, or runs a nested loop).
    std::function<void(const std::string& hook)> inside;

    // Hold the replies of this kind instead of answering.
    bool holdNavigation = false;
    bool holdResponses = false;
    bool holdDialogs = false;
    bool holdAuthentication = false;

    // Held replies.
    std::vector<OnceReply<NavigationPolicy>> heldNavigation;
    std::vector<OnceReply<ResponseDecision>> heldResponses;
    std::vector<OnceReply<bool>> heldConfirmations;
    std::vector<OnceReply<AuthenticationAnswer>> heldAuthentication;

    // Records.
    std::vector<NavigationAction> navigations;
    std::vector<std::string> newWindowNames;
    std::vector<WebResponse> responses;
    std::vector<WebRequest> requests;
    std::vector<Failure> failures;
    std::vector<std::string> titles;
    std::vector<AuthenticationChallenge> challenges;
    std::vector<uint64_t> cancelledChallenges;
    // "origin database" per quota request; the quota given where the origin can take one.
    std::vector<std::string> databaseQuotaRequests;
    std::optional<uint64_t> quotaToGive;
    std::vector<std::string> finished;

    RequestVerdict willSendRequest(Page&, const WebFrame&, const WebRequest& request, HttpHeaders& toSet) override
    {
        requests.push_back(request);
        for (const auto& field : headersToSet.fields())
            (void)toSet.set(field.first, field.second);
        runInside("willSendRequest");
        for (const std::string& url : cancelledURLs) {
            if (url == request.url)
                return RequestVerdict::Cancel;
        }
        return RequestVerdict::Send;
    }

    void decideNavigation(Page&, const NavigationAction& action, OnceReply<NavigationPolicy> reply) override
    {
        navigations.push_back(action);
        runInside("decideNavigation");
        if (holdNavigation)
            heldNavigation.push_back(std::move(reply));
        else if (reply.isPending())
            reply(navigationPolicy(action));
    }

    void decideNewWindow(
        Page&, const NavigationAction& action, const std::string& frameName, OnceReply<NavigationPolicy> reply) override
    {
        navigations.push_back(action);
        newWindowNames.push_back(frameName);
        runInside("decideNewWindow");
        reply(newWindowPolicy);
    }

    Page* createPageForScript(Page& opener, const WebRequest& request) override
    {
        requests.push_back(request);
        runInside("createPageForScript");
        return createPage(opener, request);
    }

    void decideResponse(Page&, const WebFrame&, const WebResponse& response, OnceReply<ResponseDecision> reply) override
    {
        responses.push_back(response);
        runInside("decideResponse");
        if (holdResponses)
            heldResponses.push_back(std::move(reply));
        else
            reply(responseDecision(response));
    }

    void didStartProvisionalLoad(Page&, const WebFrame&, const WebRequest&) override
    {
        runInside("didStartProvisionalLoad");
    }
    void didReceiveServerRedirect(Page&, const WebFrame&, const WebRequest&) override
    {
        runInside("didReceiveServerRedirect");
    }
    void didCommitLoad(Page&, const WebFrame&) override { runInside("didCommitLoad"); }
    void didReceiveTitle(Page&, const WebFrame&, const std::string& title) override
    {
        titles.push_back(title);
        runInside("didReceiveTitle");
    }
    void didFinishLoad(Page& page, const WebFrame&) override
    {
        finished.push_back(page.mainFrameURL());
        runInside("didFinishLoad");
    }
    void didFailLoad(
        Page&, const WebFrame& frame, LoadPhase phase, const LoadError& error, const WebRequest& failedRequest) override
    {
        failures.push_back({ frame, phase, error, failedRequest });
        runInside("didFailLoad");
    }

    void runScriptAlert(Page&, const WebFrame&, const std::string&, OnceReply<void> reply) override
    {
        runInside("runScriptAlert");
        if (!holdDialogs)
            reply();
    }
    void runScriptConfirm(Page&, const WebFrame&, const std::string&, OnceReply<bool> reply) override
    {
        runInside("runScriptConfirm");
        if (holdDialogs)
            heldConfirmations.push_back(std::move(reply));
        else
            reply(confirmAnswer);
    }
    void runScriptPrompt(Page&, const WebFrame&, const std::string&, const std::string&,
        OnceReply<std::optional<std::string>> reply) override
    {
        runInside("runScriptPrompt");
        reply(promptAnswer);
    }
    void runOpenPanel(Page&, FileSelection, OnceReply<std::vector<std::string>> reply) override
    {
        runInside("runOpenPanel");
        reply(chosenFiles);
    }

    void didReceiveAuthenticationChallenge(
        Page&, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply) override
    {
        challenges.push_back(challenge);
        runInside("didReceiveAuthenticationChallenge");
        if (holdAuthentication)
            heldAuthentication.push_back(std::move(reply));
        else
            reply(authenticationAnswer(challenge));
    }
    void exceededDatabaseQuota(Page&, const WebFrame&, const std::string& origin, const std::string& databaseName,
        std::function<void(uint64_t)> setQuota) override
    {
        databaseQuotaRequests.push_back(origin + " " + databaseName);
        runInside("exceededDatabaseQuota");
        if (setQuota && quotaToGive)
            setQuota(*quotaToGive);
    }
    void didCancelAuthenticationChallenge(Page&, uint64_t challenge) override
    {
        cancelledChallenges.push_back(challenge);
        runInside("didCancelAuthenticationChallenge");
    }

    std::vector<ContextMenuItem> contextMenuItems(Page&, std::vector<ContextMenuItem> defaultItems) override
    {
        runInside("contextMenuItems");
        return contextMenu(std::move(defaultItems));
    }
    bool performKeyEquivalent(Page&, const KeyEquivalent&) override
    {
        runInside("performKeyEquivalent");
        return takesKeys;
    }

private:
    void runInside(const std::string& hook)
    {
        if (inside)
            inside(hook);
    }
};

}
