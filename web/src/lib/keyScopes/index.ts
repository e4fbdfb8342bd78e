export { keyScope, backdropClick, anyScopeVisible, type KeyScopeOptions } from "./keyScopes";
