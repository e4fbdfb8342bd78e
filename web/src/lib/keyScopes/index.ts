export { keyScope, closerScope, backdropClick, anyScopeVisible, isDisplayed, isEscape, type KeyScopeOptions, type CloserOptions } from "./keyScopes";
