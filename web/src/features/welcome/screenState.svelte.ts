// What the guided tour asks of the welcome screen: its apps view shown while a step needs it.
class WelcomeScreenRequests {
  tourWantsApps = $state(false);
}

export const welcomeScreenRequests = new WelcomeScreenRequests();

export function setTourWantsApps(on: boolean): void {
  welcomeScreenRequests.tourWantsApps = on;
}
