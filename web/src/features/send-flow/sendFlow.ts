// One send, from the composer (or the application) to a running turn: the refusals first, then
// application commands, then everything that travels with the turn, the user message and the
// placeholder, the context, and the runner; the turn lock is released whatever happened.
import { invoke } from "$lib/bridge";
import { stopSpeech } from "$features/speech";
import { recordPageParkEvent } from "$lib/diagnostics";
import {
  abortReasonOf,
  chatPorts,
  createAssistantMessage,
  createErrorMessage,
  createSystemMessage,
  createUserMessage,
  isBusyState,
  isUserAbortReason,
  toBackendMessages,
  type TranscriptMessage,
  type UiMessage,
} from "$features/chat";
import type { ModelMessage } from "$features/agent-loop";
import { toolResultBudget } from "$features/agent-guards";
import { formerNameNotice } from "$features/slash-commands";
import { xmlEscape } from "$lib/xmlEscape";
import { emptyTurnNotes, launchFor, type CheckoutRegime, type TurnNotes, type TurnSendContext } from "$features/context-build";
import { holdsTurnLock, releaseTurnLock, startTurnLock } from "./turnLock";
import { waitForProjectBeforeCommand } from "./projectWait";
import { visionFallback as realVisionFallback } from "./visionFallback";
import { turnAttachments as realTurnAttachments } from "./attachments";
import { keFixId8 } from "./keFix";
import { appendAttachmentNote } from "$features/turn-notes";
import type {
  BgInjection,
  ChatRunners,
  ComposerImage,
  ContextBuildPort,
  Notice,
  SendFlowPorts,
  SendOptions,
  SendStore,
  SlashCommand,
  TurnMarks,
} from "./ports";

export const SKILLS_WAIT_MS = 3_000;
const SLOW_APPEND_MS = 4_000;
const BG_SEPARATOR = "\n\n---\n\n";
const WAKE_TEXT = "[réveil automatique]";
const HANDOVER_COMMAND = "/ke-handover";


export const TEXTS = {
  keFixNeedsId:
    "⛔ `/ke-fix` exige l’id8 réel d’un bug déjà créé. Crée d’abord le bug avec `/ke-raise`, puis relance `/ke-fix <id8>`.",
  keAutoUsage: "Usage : `/ke-auto <objectif>`",
  keAutoNeedsProject:
    "⚠️ `/ke-auto` requiert un projet ouvert (les tools `tasklist_*` sont scopés au projet). Ouvre un projet via la sidebar (icône dossier) puis relance la commande.",
  keAutoText: (objective: string) =>
    `Active le mode ke-auto. Objectif :\n\n${objective}\n\nÉtape 1 : analyse le contexte (refs reliés ci-dessus + lecture si nécessaire), puis appelle \`tasklist_propose\` avec ta décomposition. Attends la validation utilisateur avant d'exécuter.`,
  keAutoStarted: (objective: string) => `🤖 Mode ke-auto démarré — objectif : "${objective}"`,
  keAutoFailed: (message: string) => `⚠️ ke-auto bootstrap failed : ${message}`,
  skillNeedsProject: (name: string) =>
    `⚠️ \`${name}\` requiert un projet ouvert (accès aux fichiers et au shell scopés au projet). Ouvre un projet via la sidebar (icône dossier) puis relance la commande.`,
  desktopRepoMissing: (name: string) =>
    `⚠️ \`${name}\` cible le dépôt K.Elvra.Desktop, introuvable automatiquement. Ouvre-le via la sidebar (icône dossier) puis relance la commande.`,
  renamed: formerNameNotice,
  visionProgress: (n: number) => (n > 1 ? `🖼️ Description des ${n} images en cours… (modèle non-vision)` : "🖼️ Description de l'image en cours… (modèle non-vision)"),
  imageUnavailable: "[Image attachée — description automatique indisponible]",
  skillActivated: (name: string) => `🎯 Skill activé : \`${name}\``,
  preflightStopped: "⏹ Tour arrêté après le préflight ke-fix : aucun appel au modèle.",
  variantsStarting: (id8: string, count: number) => `🚀 Devodazi \`${id8}\` en cours — création et vérification de ${count} variantes Luna…`,
  variantsFailed: (elapsed: string, error: string) => `❌ **Devodazi incomplet — ${elapsed}**\n\n${error}`,
  variantsDone: (elapsed: string, report: string) => `✅ **Devodazi lancé — ${elapsed}**\n\n\`\`\`text\n${report}\n\`\`\``,
} as const;

/** The skill's body with its arguments, as the model receives it beside the typed text. */
export function activatedSkillBlock(name: string, body: string, args: string): string {
  // Split and join, so "$&" or "$1" in what the user typed stay as typed.
  const filled = body.split("$ARGUMENTS").join(args.trim()).trim();
  // Skill names come from folder names, which a project chooses.
  return [`<activated_skill name="${xmlEscape(name)}">`, filled, "</activated_skill>"].join("\n");
}

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const elapsedText = (ms: number) => `${(ms / 1000).toFixed(1).replace(".", ",")} s`;
const wrapSys = (text: string) => (/^\s*<sys[\s>/]/i.test(text) ? text : `<sys>${text}</sys>`);

function defaultPorts(): Partial<SendFlowPorts> {
  return {
    stopSpeech: () => void stopSpeech(),
    visionFallback: realVisionFallback,
    toolResultBudgetChars: () => toolResultBudget(null).chars,
    turnAttachments: (text, projectPath) => realTurnAttachments(text, projectPath),
    sessionStateUpdate: (convId, op) => invoke("session_state_update", { convId, op }),
    putImage: async (image) => {
      const images = chatPorts.images;
      // Without the image store the image stays inline: nothing is lost, it is only heavier.
      if (!images || !image.data) return image;
      const imgId = await images.putImage(images.base64ToBlob(image.data, image.media_type), image.media_type);
      return { imgId, media_type: image.media_type, ...(image.name !== undefined ? { name: image.name } : {}) };
    },
  };
}

export interface SendFlowDeps {
  store: SendStore;
  runners: ChatRunners;
  getApiKey(): string | null | Promise<string | null>;
  /** The context build; null sends the turn with the store's context as it is. */
  contextBuild: ContextBuildPort | null;
  ports?: Partial<SendFlowPorts>;
  /** The view's flag that records a call of the handover tool. */
  handover?: { toolCalled: boolean };
}

const noProjectReminderShownByConv = new Set<string>();

/** The one-shot notes a tab keeps for its next agent turn; other features fill them. */

export function createSendFlow(deps: SendFlowDeps) {
  const store = deps.store;
  const p: Partial<SendFlowPorts> = { ...defaultPorts(), ...deps.ports };
  const cb = deps.contextBuild;
  const handover = deps.handover ?? { toolCalled: false };
  let parked: SendOptions | null = null;

  const addNotice = (notice: string | Notice, ephemeral = false) => {
    const n = typeof notice === "string" ? { text: notice } : notice;
    const opts: Parameters<typeof createSystemMessage>[1] = { ephemeral };
    if (n.action !== undefined) opts.action = n.action;
    if (n.tone !== undefined) opts.tone = n.tone;
    if (n.actionLabel !== undefined) opts.actionLabel = n.actionLabel;
    const m = createSystemMessage(n.text, opts);
    store.messages = [...store.messages, m];
    return m;
  };
  const removeMessage = (id: number) => (store.messages = store.messages.filter((m) => m.id !== id));
  const emit = (event: string, detail: Record<string, unknown>) => p.emit?.(event, detail);
  const clearAttachments = () => {
    store.attachedImages = [];
    store.attachedDocs = [];
  };
  const clearComposer = () => {
    store.inputText = "";
    clearAttachments();
  };

  const notes: TurnNotes = emptyTurnNotes(noProjectReminderShownByConv);
  // The notes object is kept so the context build's consumption of a one-shot note sticks.
  const turnContext = (): TurnSendContext =>
    Object.assign(notes, {
      store,
      projectPath: store.projectPath,
      docFolder: store.projectPath ? `${store.projectPath.replace(/[\/]+$/, "")}/doc` : "",
      welcomeMissionPending: p.welcomeMissionPending?.() ?? notes.welcomeMissionPending,
    }) as TurnSendContext;

  async function backgroundContext(synthetic: boolean, text: string): Promise<{ bgContext: string; woke: boolean }> {
    const parts: string[] = [];
    let woke = false;
    let jobs: BgInjection[] = [];
    try {
      jobs = (await p.drainPendingForInjection?.(store.convId)) ?? [];
    } catch (err) {
      console.warn("[bg] drain failed", err);
    }
    if (jobs.length) {
      const budget = p.toolResultBudgetChars?.() ?? Infinity;
      const wake = synthetic && text === WAKE_TEXT && jobs.length === 1 ? jobs[0]!.wakeText : undefined;
      const blocks = jobs.map((j) => j.frozenPointer ?? (j.output.length > budget ? j.output.slice(0, budget) : j.output));
      parts.push(`${wake ? `${wake}\n\n` : ""}${blocks.join("\n\n")}${BG_SEPARATOR}`);
      woke = wake !== undefined;
    }
    for (const r of p.convJobResults?.(store.convId) ?? []) parts.push(`${r}${BG_SEPARATOR}`);
    for (const line of store.pendingBashContext) parts.push(`${line}${BG_SEPARATOR}`);
    store.pendingBashContext = [];
    return { bgContext: parts.join(""), woke };
  }

  /** `held` is the turn lock a send took at its press while this flow loaded: the turn goes on under it. */
  async function sendMessage(options: SendOptions = {}, held: number | null = null): Promise<void> {
    const submitAt = Date.now();
    const synthetic = options.syntheticText !== undefined || options.queuedPayload !== undefined;
    // A queued text is the user's own words, typed while a turn ran: it is shown, unlike an application text.
    const appSent = options.syntheticText !== undefined;
    const marks: TurnMarks = { submitAt, prepDetailMarks: {} };
    const mark = (step: string) => (marks.prepDetailMarks[step] = Date.now());

    // 1. Guided tour.
    if ((p.tourSendGate?.(options.syntheticText ?? options.queuedPayload?.text ?? store.inputText) ?? "pass") !== "pass") return;

    // 2. The text.
    if (!synthetic) {
      store.historyNav = null;
      store.queuedSendsPaused = false;
    }
    const text = (options.syntheticText ?? options.queuedPayload?.text ?? store.inputText).trim();

    // 3. Attachments of the composer; nothing at all to send ends here.
    const images: ComposerImage[] = options.queuedPayload ? [...(options.queuedPayload.images ?? [])] : synthetic ? [] : [...store.attachedImages];
    const docs: unknown[] = synthetic ? [] : [...store.attachedDocs];
    if (!text && !images.length && !docs.length) return;

    // 4. Context send guard.
    const parsedEarly = text.startsWith("/") ? p.parseSlashCommand?.(text) : null;
    const handoverSend =
      parsedEarly?.name === HANDOVER_COMMAND || options.origin === "synthetic:handover_validation" || options.origin === "synthetic:handover_eval";
    const guard = p.checkSend?.(store.convId, handoverSend, store.contextHandoverRequired, null, {
      handoverState: store.handoverState,
      groupPage: store.handoverGroupPage,
      allowSourceValidation: options.origin === "synthetic:handover_validation",
    });
    if (guard?.blocked) {
      if (guard.showNotice && guard.noticeText) addNotice(guard.noticeText);
      return;
    }
    const guardReminder = guard?.systemReminderText ?? null;

    // 5. Dictation, speech, and a turn already running.
    if (!synthetic) store.autoHandoffBootstrapActive = false;
    if (!options.preserveDictation && !(options.origin ?? "").startsWith("synthetic:")) p.stopDictation?.();
    p.stopSpeech?.();
    if (held === null ? isBusyState(store.chatState) || store.sendInFlight : !holdsTurnLock(store, held)) return;

    let gen: number | null = held;
    let bookkeeping = false;
    let runnerReached = false;
    // A turn that ended before its runner, while still this send's, gives the chat back.
    function settleUnsentTurn(): void {
      if (gen === null || !holdsTurnLock(store, gen) || runnerReached || store.chatState !== "streaming") return;
      const last = store.messages.at(-1);
      if (last?.type === "assistant" && last.streaming && !last.content) store.messages = store.messages.slice(0, -1);
      store.abortController = null;
      store.chatState = "idle";
    }
    let firstBubble = store.messages.length;
    const lockLost = () => gen === null || !holdsTurnLock(store, gen);
    try {
      // 6. A command waits for a project still opening, then for the project's skills catalogue.
      if (text.startsWith("/") && p.projectLoad?.loading()) {
        if ((await waitForProjectBeforeCommand(store, p.projectLoad)) === "stopped") return;
        // The wait held the tab under a lock of its own and gave it back.
        gen = null;
      }
      if (text.startsWith("/") && p.skillsCatalogueLoaded && !p.skillsCatalogueLoaded(store.projectPath)) {
        gen = startTurnLock(store);
        await p.waitSkillsCatalogue?.(store.projectPath, SKILLS_WAIT_MS);
        if (lockLost()) return;
      }

      // 7. What a new send settles of the previous turn.
      if (!synthetic) p.sealComposerUndo?.();
      store.pendingApproval?.resolve("reject");
      store.pendingEscalation?.resolve(false);
      store.sweptToolIds.clear();
      if (!synthetic) {
        store.stopNudgeCount = 0;
        store.lastSterileText = null;
        store.loopBudgetSpent = 0;
        p.endAutoModeBootstrapWait?.();
        p.validateProposedTaskList?.();
      }

      // 8. Slash command.
      const command: SlashCommand | null = text.startsWith("/") ? (p.parseSlashCommand?.(text) ?? null) : null;
      if (command?.name === "/ke-fix" && !keFixId8(command.args)) {
        addNotice(TEXTS.keFixNeedsId);
        return;
      }
      if (!synthetic && text && store.composerHistory.at(-1) !== text) store.composerHistory = [...store.composerHistory, text];

      // 9. Multi-variant repair launch.
      const launch = p.isMultiVariantLaunch?.(text) ?? null;
      if (launch && p.runMultiVariantLaunch) {
        addNotice(TEXTS.variantsStarting(launch.id8, launch.count));
        const started = Date.now();
        try {
          const report = await p.runMultiVariantLaunch(text);
          addNotice(TEXTS.variantsDone(elapsedText(Date.now() - started), report));
        } catch (err) {
          addNotice(TEXTS.variantsFailed(elapsedText(Date.now() - started), errText(err)));
        }
        if (!synthetic) clearComposer();
        return;
      }

      // 10. A command is the user message at once; one not forwarded runs here.
      let userMessage: TranscriptMessage | null = null;
      if (command) {
        userMessage = createUserMessage(text, undefined, undefined, undefined, true, command.span);
        if (appSent) userMessage.hidden = true;
        store.messages = [...store.messages, userMessage];
        emit("message_appended", { id: userMessage.id, role: "user", content: text });
        if (!synthetic) {
          clearComposer();
          p.resetComposerHeight?.();
        }
        if (command.formerName) addNotice(TEXTS.renamed(command.formerName, command.name));
        if (!command.forwardToLLM) {
          await p.runSlashCommand?.(command);
          return;
        }
      }

      // 11. Forwarded commands.
      let checkoutForwarded = false;
      let memoryForwarded = false;
      let handoverForwarded = false;
      if (command && cb) {
        const gate = cb.forwardedCommandGate(command.name, !!store.projectPath);
        if (gate.refusal) {
          store.messages = [...store.messages, gate.refusal];
          return;
        }
        checkoutForwarded = gate.checkoutForwarded;
        memoryForwarded = gate.memoryForwarded;
        if (memoryForwarded) store.memoryTurnActive = true;
      }
      if (command?.name === HANDOVER_COMMAND) {
        if (store.codexEnabled && p.startAutoContextHandover) {
          const convId = store.convId;
          queueMicrotask(() => p.startAutoContextHandover!(convId));
          return;
        }
        handoverForwarded = true;
      }
      handover.toolCalled = false;

      // 12. Shell mode: only for what the user typed, never for a synthetic or queued text.
      if (!synthetic && text.startsWith("!") && !images.length && !docs.length && p.runBashFromInput) {
        await p.runBashFromInput(text);
        return;
      }

      // 13. Automatic mode.
      let sendText = text;
      let autoSystemExtra: string | null = null;
      let turnHadEffects = false;
      if (command?.name === "/ke-auto") {
        const objective = command.args.trim();
        if (!objective) return void addNotice(TEXTS.keAutoUsage);
        if (!store.projectPath) return void addNotice(TEXTS.keAutoNeedsProject);
        try {
          autoSystemExtra = (await cb?.autoModeBootstrap(objective, store.projectPath)) ?? null;
        } catch (err) {
          return void addNotice(TEXTS.keAutoFailed(errText(err)));
        }
        p.armAutoModeBootstrap?.();
        sendText = TEXTS.keAutoText(objective);
        addNotice(TEXTS.keAutoStarted(objective));
        turnHadEffects = true;
      }

      // 14. A skill that needs a project.
      if (command?.needsProject && !store.projectPath) {
        if (!command.targetsDesktopRepo) return void addNotice(TEXTS.skillNeedsProject(command.name));
        const repo = await p.resolveDesktopRepo?.().catch(() => null);
        if (!repo) return void addNotice(TEXTS.desktopRepoMissing(command.name));
        await p.openProject?.(repo.path);
        addNotice(`📂 ${repo.label}`);
      }

      // 15. The maker key; without one the send waits for the key dialog.
      const apiKey = await deps.getApiKey();
      if (!apiKey) {
        // A command was shown and the composer emptied at step 10: take both back, so the send
        // replayed once the key is entered is the same one.
        if (userMessage) {
          const shownId = userMessage.id;
          store.messages = store.messages.filter((m) => m.id !== shownId);
          if (!synthetic) {
            store.inputText = text;
            store.attachedImages = images;
            store.attachedDocs = docs;
          }
        }
        parked = options;
        store.showApiKeyDialog = true;
        return;
      }

      // 16. The turn starts; a send that began while this one awaited has it first.
      if (gen === null ? isBusyState(store.chatState) || store.sendInFlight : lockLost()) return;
      p.recordUsageHabits?.({ model: store.selectedModel, projectPath: store.projectPath, mode: store.executionMode });
      gen = startTurnLock(store);
      bookkeeping = true;
      const isFirstUserMessage = !store.userContext && !store.messages.some((m) => m.type === "user" && m.id !== userMessage?.id);

      // 17. Background results, images and documents; the text stays in the composer until the message is added.
      if (!synthetic) clearAttachments();
      const { bgContext, woke } = await backgroundContext(synthetic, text);
      const visibleText = woke ? WAKE_TEXT : sendText;
      mark("commandes");

      // 18. Images for a model that cannot see them.
      let turnImages = images;
      let bodyText = visibleText;
      let streamingAnnounced = false;
      const selected = store.availableModels.find((m) => m?.id === store.selectedModel);
      if (turnImages.length && selected?.ok_vision === false) {
        if (!synthetic) clearComposer();
        store.chatState = "streaming";
        emit("state_change", { from: "idle", to: "streaming" });
        streamingAnnounced = true;
        const progress = addNotice(TEXTS.visionProgress(turnImages.length), true);
        emit("fallback_started", { model: store.selectedModel, n: turnImages.length });
        try {
          const inline = turnImages.filter((i): i is ComposerImage & { data: string } => typeof i.data === "string");
          const description = await p.visionFallback!(inline, apiKey, store.availableModels, store.selectedModel);
          bodyText = bodyText ? `${bodyText}\n\n${description}` : description;
          emit("fallback_done", { chars: description.length });
        } catch (err) {
          console.warn("[chat] vision fallback failed, sending without image description", err);
          bodyText = bodyText || TEXTS.imageUnavailable;
          emit("fallback_failed", { message: errText(err) });
        }
        turnImages = [];
        removeMessage(progress.id);
      }
      mark("taches_fond_images");

      // 19. Mentions, cited data, documents, skill, repair preflight.
      let attachmentBlocks = "";
      if (visibleText && p.turnAttachments) {
        try {
          const { mentions, cited } = await p.turnAttachments(visibleText, store.projectPath);
          attachmentBlocks = cited.blocks + mentions.mentionedBlocks;
          const notice = [cited.notice, mentions.notification].filter(Boolean).join("\n");
          if (notice) appendAttachmentNote(store, notice, cited.files);
        } catch (err) {
          console.warn("[mention] resolution failed:", err);
        }
      }
      mark("mentions");
      let docBlocks = "";
      if (docs.length && p.attachedDocBlocks) {
        try {
          const d = await p.attachedDocBlocks(docs);
          docBlocks = d.blocks;
          if (d.notice) appendAttachmentNote(store, d.notice, (d.files ?? []).map(({ label, ...f }) => ({ ...f, meta: label })));
          if (!bodyText) bodyText = d.placeholder;
        } catch (err) {
          console.warn("[chat] attached docs failed:", err);
        }
      }
      let skillText = "";
      if (command?.skillPath && p.readSkillBody) {
        try {
          const body = await p.readSkillBody(command.skillPath, command.projectRoot);
          const name = command.name || "/skill";
          skillText = activatedSkillBlock(name, body, command.args);
          addNotice(TEXTS.skillActivated(name));
          turnHadEffects = true;
        } catch (err) {
          console.warn(`[chat] skill activation failed (${command.name}):`, err);
        }
      }
      if (command?.name === "/ke-manager") store.managerLoopActive = true;
      if (command?.name === "/ke-fix-chirurgie") {
        store.chirurgienModeActive = true;
        store.keFixExecutor = false;
      }
      let preflightText = "";
      if (command?.name === "/ke-fix" && store.convId) {
        store.keFixExecutor = true;
        const flag = cb?.stopOftenFlag(command.args, text) ?? null;
        if (flag !== null) p.setStopOften?.(store.convId, flag === "stop_often");
        // One field per operation: the session state takes no batch.
        const ops: Array<Record<string, unknown>> = [{ operation: "set_field", field: "phase", value: "1.1" }];
        if (flag !== null) ops.push({ operation: "set_field", field: "ke_fix_mode", value: flag });
        for (const op of ops)
          try {
            await p.sessionStateUpdate?.(store.convId, op);
          } catch (err) {
            console.warn("[chat] init phase/mode ke-fix échoué:", err);
          }
        if (p.runKeFixAutoPreflight) {
          let answer: string | null = "";
          try {
            answer = await p.runKeFixAutoPreflight(store.convId, command.args);
          } catch (err) {
            console.warn("[chat] le préflight ke-fix a échoué:", err);
          }
          if (lockLost()) return void addNotice(TEXTS.preflightStopped);
          // No answer: the fix start told the user why, and the model is not called.
          if (answer === null) return;
          preflightText = answer;
        }
      }
      mark("docs_skills_kefix");
      mark("hooks");

      // 20. The blocks and the stored images.
      const mentionedBlocks = [skillText, preflightText, attachmentBlocks, docBlocks].filter((b) => b).join("\n");
      const stored: ComposerImage[] = [];
      for (const img of turnImages) {
        try {
          stored.push(await p.putImage!(img));
        } catch (err) {
          console.warn("[chat] putImage failed, dropping image", err);
        }
      }
      marks.preflightDoneAt = Date.now();

      // 21. The user message.
      const prefixes = [options.syntheticSystemPrefix, guardReminder].filter((t): t is string => !!t).map(wrapSys);
      if (!synthetic && !p.contextWarningPending?.()) {
        const ping = p.contextBoundaryPingForLlm?.();
        if (ping) prefixes.push(wrapSys(ping));
      }
      const fields = (m: TranscriptMessage) => {
        if (stored.length) m.images = stored;
        if (mentionedBlocks) m.mentionedBlocks = mentionedBlocks;
        if (bgContext) m.bgContext = bgContext;
        if (prefixes.length) m.systemTagPrefix = prefixes.join("\n");
        if (appSent) m.hidden = true;
      };
      if (userMessage) {
        // The store holds its own copy of the message shown at step 10: replace it, as writes
        // to the object we kept would not reach what the request is built from.
        const shown = userMessage;
        const updated: TranscriptMessage = { ...shown, content: bodyText };
        fields(updated);
        userMessage = updated;
        store.messages = store.messages.map((m) => (m.id === shown.id ? updated : m));
      } else {
        userMessage = createUserMessage(bodyText);
        fields(userMessage);
        store.messages = [...store.messages, userMessage];
        emit("message_appended", { id: userMessage.id, role: "user", content: bodyText });
      }
      options.onUserAppended?.(userMessage.id);
      marks.userAppendedAt = Date.now();
      warnIfSlow(marks);

      // 22. Dirty warning, draft restore.
      p.refreshMainDirtyWarning?.("send");
      marks.dirtyWarningDoneAt = Date.now();
      if (!synthetic) {
        store.abortableDraftRestore = { userMessageId: userMessage.id, text, images, docs, turnHadEffects };
        clearComposer();
      }

      // 23. First-turn context.
      if (cb) {
        try {
          // A variant of a multi-variant launch shares the launch's first-turn context.
          const launchId = launchFor(store.convId);
          Object.assign(marks, await cb.sharedLaunchContext(turnContext(), { isFirstUserMessage, autoSystemExtra, launchId }));
        } catch (err) {
          store.messages = [...store.messages, createErrorMessage(errText(err))];
          return;
        }
        if (lockLost()) return;
      }

      // 24. The placeholder and the turn's controller.
      firstBubble = store.messages.length;
      const placeholder = createAssistantMessage();
      if (p.welcomeMissionPending?.()) placeholder.hideWhileStreaming = true;
      store.messages = [...store.messages, placeholder];
      marks.assistantPlaceholderAt = Date.now();
      store.chatState = "streaming";
      if (!streamingAnnounced) emit("state_change", { from: "idle", to: "streaming" });
      store.streamBuffer = "";
      store.geminiThoughtSignature = null;
      store.thinkingActive = false;
      store.thinkingText = "";
      store.thinkingCollapsed = false;
      store.thinkingMsgId = null;
      p.scrollAfterPlaceholder?.(userMessage.id);
      const controller = new AbortController();
      store.abortController = controller;

      // 25. Pre-send injections.
      let checkoutRegime: CheckoutRegime | null = null;
      if (cb) {
        notes.pendingContextWarningForLlm = p.takeContextWarningForLlm?.() ?? notes.pendingContextWarningForLlm;
        const injected = await cb.applyPreSendInjections(turnContext(), {
          checkoutForwarded,
          checkoutRegime: null,
          memoryForwarded,
          handoverForwarded,
          projectPath: store.projectPath,
          launchMode: null,
        });
        if (injected.blocked) return;
        checkoutRegime = injected.checkoutRegime;
        if (injected.sessionReminderDoneAt !== null) marks.sessionReminderDoneAt = injected.sessionReminderDoneAt;
      }
      if (lockLost() || store.abortController !== controller) return;

      // 26. Wire messages.
      let wire: unknown[] = await toBackendMessages(store.messages.slice(0, -1) as UiMessage[]);
      if (p.shortAnswerSuffix) wire = p.shortAnswerSuffix(wire);
      marks.backendMsgsDoneAt = Date.now();
      marks.requestStartedAt = Date.now();
      if (lockLost() || store.abortController !== controller) return;

      // 27. The runner.
      runnerReached = true;
      if (store.executionMode === "agent")
        await deps.runners.runAgenticChat(controller, apiKey, wire as ModelMessage[], store.projectPath, command?.name === "/ke-checkout", !synthetic, marks);
      else await deps.runners.runSimpleChat(controller, apiKey, wire, marks);

      // 28. Forwarded commands that did not call their tool.
      if (cb) {
        const notices = cb.afterTurnCommandWarnings({
          messages: store.messages,
          checkoutForwarded,
          checkoutRegime,
          memoryForwarded,
          handoverForwarded,
          codex: store.codexEnabled,
          userStopped: isUserAbortReason(abortReasonOf(controller)),
        });
        if (notices.length) store.messages = [...store.messages, ...notices];
      }
    } catch (err) {
      console.error("[send] envoi échoué:", err);
      settleUnsentTurn();
      store.messages = [...store.messages, createErrorMessage(errText(err))];
    } finally {
      settleUnsentTurn();
      if (gen !== null) releaseTurnLock(store, gen);
      if (bookkeeping) {
        const after = store.messages.slice(firstBubble);
        recordPageParkEvent("turn_origin", {
          conv_id: store.convId,
          origin: options.origin ?? (synthetic ? "synthetic:unlabelled" : "user"),
          assistant_bubbles: after.filter((m) => m.type === "assistant").length,
          refused_forced_text: after.filter((m) => m.suppressed === "forced_round_text").length,
          welcome_mission: p.welcomeMissionPending?.() ?? false,
        });
        p.refreshMainDirtyWarning?.("turn_end");
        if (p.welcomeMissionPending?.()) globalThis.dispatchEvent?.(new CustomEvent("zentrova:welcome-turn-done", { detail: { convId: store.convId } }));
        p.scheduleConversationSave?.(store);
        globalThis.dispatchEvent?.(new CustomEvent("zentrova:chat-turn-done", { detail: { convId: store.convId } }));
      }
    }
  }

  /** The send that waited for a key, once one is entered. */
  function replayParkedSend(): Promise<void> {
    const options = parked;
    parked = null;
    return options ? sendMessage(options) : Promise.resolve();
  }

  return { sendMessage, replayParkedSend, notes };
}

const STEP_ORDER = ["commandes", "taches_fond_images", "mentions", "docs_skills_kefix", "hooks"];

/** A turn whose preparation was slow says where the time went. */
function warnIfSlow(marks: TurnMarks): void {
  const appended = marks.userAppendedAt ?? Date.now();
  const total = appended - marks.submitAt;
  if (total <= SLOW_APPEND_MS) return;
  let previous = marks.submitAt;
  const steps: string[] = [];
  for (const step of STEP_ORDER) {
    const at = marks.prepDetailMarks[step];
    if (at === undefined) continue;
    steps.push(`${step}=${at - previous}`);
    previous = at;
  }
  steps.push(`ajout=${appended - previous}`);
  console.warn(`[send] message ajouté après ${total} ms · ${steps.join(" · ")}`);
}

