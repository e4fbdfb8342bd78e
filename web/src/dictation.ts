import "./styles/dictation.css";
import { startDictationPopup } from "$features/dictation-popup";

const target = document.getElementById("app");
if (target) void startDictationPopup(target);
